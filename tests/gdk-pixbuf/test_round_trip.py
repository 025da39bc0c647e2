"""Raster files written by `sunras encode` read back through gdk-pixbuf, and
pixbufs saved through the loader read back by `sunras decode` and netpbm:
every depth and both types, exactly."""
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import (RASTTOPNM, TOOL, GdkPixbuf, GLib, few_colors, photo, pixbuf_array,
                      pixbuf_of, raster_bytes, run_tool)

needs_tool = pytest.mark.skipif(not TOOL, reason="the sunras tool is not built")


def rgba_photo(height, width):
    alpha = (np.arange(width, dtype=np.uint32)[None, :] * 255 // max(width - 1, 1)
             + np.zeros((height, 1), np.uint32)).astype(np.uint8)
    alpha[:, :3] = 0
    return np.dstack([photo(height, width, 5), alpha])


# (name, the picture, depth): what `sunras encode --depth` is given; the
# odd widths give rows with a fill byte.
PICTURES = [
    ("bilevel", lambda: few_colors(37, 61, 2), 1),
    ("palette-2", lambda: few_colors(30, 33, 2, seed=7) // 2 + 60, 1),
    ("palette-16", lambda: few_colors(41, 29, 16), 4),
    ("palette-200", lambda: few_colors(40, 51, 200), 8),
    ("gray", lambda: np.repeat(photo(33, 47)[:, :, :1], 3, axis=2), 8),
    ("photo", lambda: photo(45, 67), 24),
    ("rgba", lambda: rgba_photo(31, 43), 32),
]


def write_png(path, array):
    Image.fromarray(array, "RGBA" if array.shape[2] == 4 else "RGB").save(path)


def header_of(path):
    words = np.frombuffer(path.read_bytes()[:32], ">u4")
    return {"depth": int(words[3]), "type": int(words[5])}


@needs_tool
@pytest.mark.parametrize("rle", [False, True], ids=["type1", "type2"])
@pytest.mark.parametrize("name, make, depth", PICTURES, ids=[p[0] for p in PICTURES])
def test_files_the_tool_encodes_read_back_exactly(tmp_path, name, make, depth, rle):
    picture = make()
    write_png(tmp_path / "in.png", picture)
    raster = tmp_path / "out.ras"
    run_tool("encode", "--depth", depth, *(["--rle"] if rle else []), tmp_path / "in.png", raster)
    assert header_of(raster) == {"depth": depth, "type": 2 if rle else 1}
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(raster))
    assert pixbuf.get_has_alpha() == (picture.shape[2] == 4)
    np.testing.assert_array_equal(pixbuf_array(pixbuf), picture)
    assert pixbuf.get_option("sunras::depth") == str(depth)


@needs_tool
@pytest.mark.parametrize("depth", [1, 4, 8, 24, 32])
def test_a_24_bit_picture_encoded_at_each_depth_it_fits(tmp_path, depth):
    # The same few colors at every depth the tool can hold them in.
    picture = few_colors(19, 23, 2)
    write_png(tmp_path / "in.png", picture)
    run_tool("encode", "--depth", depth, tmp_path / "in.png", tmp_path / "out.ras")
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(tmp_path / "out.ras"))
    np.testing.assert_array_equal(pixbuf_array(pixbuf)[:, :, :3], picture)


# (picture name, depths it can be saved at).
SAVES = [(name, make, d) for name, make, natural in PICTURES for d in (1, 4, 8, 24, 32)
         if d >= natural and not (natural == 32 and d < 32)]


def saved(tmp_path, picture, options):
    path = tmp_path / "saved.ras"
    pixbuf_of(picture).savev(str(path), "ras", list(options), list(options.values()))
    return path


@needs_tool
@pytest.mark.parametrize("compression", ["none", "rle"])
@pytest.mark.parametrize("name, make, depth", SAVES,
                         ids=[f"{name}-{depth}" for name, _m, depth in SAVES])
def test_saves_read_back_by_the_tool_and_netpbm(tmp_path, name, make, depth, compression):
    picture = make()
    path = saved(tmp_path, picture, {"depth": str(depth), "compression": compression})
    assert header_of(path) == {"depth": depth, "type": 2 if compression == "rle" else 1}

    run_tool("decode", path, tmp_path / "back.png")
    back = np.asarray(Image.open(tmp_path / "back.png").convert(
        "RGBA" if picture.shape[2] == 4 else "RGB"))
    np.testing.assert_array_equal(back, picture)

    # And by gdk-pixbuf again.
    np.testing.assert_array_equal(pixbuf_array(GdkPixbuf.Pixbuf.new_from_file(str(path))),
                                  picture if depth == 32 or picture.shape[2] == 3
                                  else picture[:, :, :3])

    if not RASTTOPNM or depth == 4:  # netpbm has no depth 4
        return
    ppm = subprocess.run([RASTTOPNM, str(path)], capture_output=True, check=True).stdout
    with open(tmp_path / "back.pnm", "wb") as out:
        out.write(ppm)
    from_netpbm = np.asarray(Image.open(tmp_path / "back.pnm").convert("RGB"))
    np.testing.assert_array_equal(from_netpbm, picture[:, :, :3])


@needs_tool
@pytest.mark.parametrize("name, make, _depth", PICTURES, ids=[p[0] for p in PICTURES])
def test_default_depths_are_the_tools_choice(tmp_path, name, make, _depth):
    # Without a depth, the smallest that holds the picture exactly, as
    # `sunras encode` chooses it (a gray or few-colored picture is not 24).
    picture = make()
    write_png(tmp_path / "in.png", picture)
    run_tool("encode", tmp_path / "in.png", tmp_path / "tool.ras")
    assert header_of(saved(tmp_path, picture, {})) == header_of(tmp_path / "tool.ras")
    assert header_of(saved(tmp_path, picture, {"compression": "rle"}))["type"] == 2


@pytest.mark.parametrize("picture", [photo(20, 30), rgba_photo(9, 8)], ids=["rgb", "rgba"])
@pytest.mark.parametrize("compression", ["none", "rle"])
def test_save_to_buffer_gives_the_bytes_of_the_saved_file(tmp_path, picture, compression):
    path = saved(tmp_path, picture, {"compression": compression})
    ok, data = pixbuf_of(picture).save_to_bufferv("ras", ["compression"], [compression])
    assert ok and bytes(data) == path.read_bytes()


# (options, picture, what the refusal says).
REFUSALS = [
    ({"depth": "8"}, lambda: few_colors(30, 30, 300), "depth 24"),
    ({"depth": "4"}, lambda: few_colors(30, 30, 17), "depth 8"),
    ({"depth": "24"}, lambda: rgba_photo(4, 8), "transparent"),
    ({"depth": "16"}, lambda: photo(2, 2), "depth must be"),
    ({"depth": "24x"}, lambda: photo(2, 2), "depth must be"),
    ({"compression": "zip"}, lambda: photo(2, 2), "compression must be"),
]


@pytest.mark.parametrize("options, make, says", REFUSALS,
                         ids=[f"{k}={v}" for o, _m, _s in REFUSALS for k, v in o.items()])
def test_saves_that_would_lose_colors_or_ask_the_impossible_are_refused(tmp_path, options, make,
                                                                         says):
    with pytest.raises(GLib.Error) as caught:
        pixbuf_of(make()).savev(str(tmp_path / "x.ras"), "ras", list(options),
                                list(options.values()))
    assert caught.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.BAD_OPTION)
    assert says in caught.value.message
    # gdk-pixbuf removes the file it opened for the save.
    assert not (tmp_path / "x.ras").exists()


@pytest.mark.parametrize("width, height, says", [
    (65536, 1, "a picture 65536 pixels wide cannot"),
    (1, 65536, "a picture 65536 pixels tall cannot"),
    (65535, 1, None),
])
def test_a_side_over_the_format_s_limit_is_named_when_the_save_is_refused(tmp_path, width, height,
                                                                           says):
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, width, height)
    pixbuf.fill(0x336699FF)
    path = tmp_path / "x.ras"
    if says is None:
        pixbuf.savev(str(path), "ras", ["depth"], ["24"])
        assert path.stat().st_size == 32 + 3 * 65535 + 1
        return
    with pytest.raises(GLib.Error) as caught:
        pixbuf.savev(str(path), "ras", [], [])
    assert says in caught.value.message and "at most 65535 pixels a side" in caught.value.message
    assert not path.exists()


def test_a_callback_that_refuses_the_bytes_fails_the_save():
    calls = []

    def refuse(data, *_user_data):
        calls.append(len(data))
        return False

    with pytest.raises(GLib.Error):
        pixbuf_of(photo(300, 300)).save_to_callbackv(refuse, None, "ras", [], [])
    assert calls == [65536]


def test_a_write_that_fails_fails_the_save(tmp_path):
    # A file size limit below the file's size: the write fails, and says so.
    script = ("import resource, signal, sys; sys.path.insert(0, sys.argv[1]); "
              "from conftest import pixbuf_of, photo; "
              "signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
              "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)); "
              "pixbuf_of(photo(100, 100)).savev(sys.argv[2], 'ras', [], [])")
    result = subprocess.run(["/usr/bin/python3", "-c", script, str(Path(__file__).parent),
                             str(tmp_path / "big.ras")], capture_output=True, text=True)
    assert result.returncode != 0
    assert "writing the file failed" in result.stderr, result.stderr
    assert not (tmp_path / "big.ras").exists()


@pytest.mark.parametrize("alpha, back, warned", [
    (128, 128, False),  # one alpha other than 0 or 255: read back as alpha
    (0, 255, True),     # a pad byte of 0 is padding: the save warns
])
def test_one_alpha_everywhere_comes_back_or_the_save_warns(tmp_path, alpha, back, warned):
    script = ("import sys; import numpy as np; sys.path.insert(0, sys.argv[1]); "
              "from conftest import pixbuf_of; "
              "picture = np.zeros((6, 9, 4), np.uint8); picture[..., 0] = np.arange(9) * 20; "
              "picture[..., 3] = int(sys.argv[3]); "
              "pixbuf_of(picture).savev(sys.argv[2], 'ras', [], [])")
    path = tmp_path / "alpha.ras"
    result = subprocess.run(["/usr/bin/python3", "-c", script, str(Path(__file__).parent),
                             str(path), str(alpha)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert ("the alpha is 0 in every pixel" in result.stderr) == warned, result.stderr
    read = pixbuf_array(GdkPixbuf.Pixbuf.new_from_file(str(path)))
    assert (read[..., 3] == back).all() if read.shape[-1] == 4 else back == 255
    assert (read[0, :, 0] == np.arange(9) * 20).all()


@needs_tool
@pytest.mark.parametrize("compression", ["none", "rle"])
def test_a_sub_pixbuf_saves_its_own_pixels(tmp_path, compression):
    # A view into a larger pixbuf: its rows lie a parent's row stride apart.
    picture = photo(40, 50)
    sub = pixbuf_of(picture).new_subpixbuf(7, 5, 31, 22)
    path = tmp_path / "sub.ras"
    sub.savev(str(path), "ras", ["compression"], [compression])
    run_tool("decode", path, tmp_path / "back.png")
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "back.png")),
                                  picture[5:27, 7:38])


def rgba_without_red(alpha):
    """A 30 x 40 RGBA picture whose red is 0 throughout: saved at 32 bits,
    only the last byte of each pixel (red) holds one value."""
    y, x = np.mgrid[0:30, 0:40]
    return np.stack([np.zeros_like(x), (x * 5) % 256, (y * 9) % 256, alpha(x, y)],
                    axis=-1).astype(np.uint8)


@pytest.mark.parametrize("alpha, exact, taken", [
    # Alpha mostly 0 or 255, as alpha mostly is: back as saved.
    (lambda x, y: np.where((x + y) % 3 == 0, 0, 255), True, "alpha first"),
    # Alpha of every level: taken as pad last, and the pixbuf says so.
    (lambda x, y: (x * 7 + y) % 256, False, "pad last"),
    # Red that varies: no doubt, nothing said.
    (lambda x, y: np.where(x > 20, 255, 0), True, None),
    # One alpha everywhere other than 0 or 255: alpha, not a pad.
    (lambda x, y: np.full_like(x, 128), True, None),
    # Colors only 0 and 255, alpha between: the last byte looks more like
    # alpha, yet the file reads back as written, and says it was in doubt.
    (lambda x, y: 1 + (x * 7 + y * 13) % 254, True, "alpha first"),
], ids=["alpha 0 or 255", "alpha of every level", "red varies", "alpha 128 everywhere",
        "colors 0 and 255"])
def test_a_32_bit_save_comes_back_or_says_its_pad_layout_was_ambiguous(tmp_path, alpha, exact,
                                                                       taken):
    picture = rgba_without_red(alpha)
    if taken is None:
        picture[:, :, 0] = np.arange(40, dtype=np.uint8) * 3
    elif taken == "alpha first" and not (picture[:, :, 3] % 255 == 0).all():
        picture[:, :, :3] = np.where(picture[:, :, :3] > 100, 255, 0)
        picture[::2, :, 0] = 255 - picture[::2, :, 0]
    path = tmp_path / "rgba.ras"
    pixbuf_of(picture).savev(str(path), "ras", [], [])
    for back in (GdkPixbuf.Pixbuf.new_from_file(str(path)),
                 GdkPixbuf.Pixbuf.new_from_file_at_size(str(path), 20, 15)):
        said = back.get_option("sunras::pad")
        if taken is None:
            assert said is None
        else:
            assert "ambiguous" in said and ("taken as " + taken) in said, said
    back = pixbuf_array(GdkPixbuf.Pixbuf.new_from_file(str(path)))
    assert (back.shape == picture.shape and (back == picture).all()) == exact


def lanes(height, width, first, last, seed=11):
    """32-bit pixels of varying colors between a first and a last lane;
    each lane a constant or an (H, W) array."""
    rng = np.random.default_rng(seed)
    pixels = rng.integers(1, 255, (height, width, 4), dtype=np.uint8)
    pixels[:, :, 0] = first
    pixels[:, :, 3] = last
    return pixels


def extremes(height, width, seed):
    """A lane that is mostly fully transparent or opaque, as alpha is."""
    rng = np.random.default_rng(seed)
    lane = rng.choice(np.array([0, 255], np.uint8), (height, width))
    lane[::3, ::2] = rng.integers(1, 255, lane[::3, ::2].shape)
    return lane


def smooth(height, width):
    """A lane that varies without being 0 or 255, as a color does."""
    return (np.arange(width, dtype=np.uint32)[None, :] * 7 + np.arange(height)[:, None] * 3
            ) % 200 + 20


# (name, the 32-bit pixels, as the lanes are laid out in the file, the
# pixbuf's kind): which lane holds the pad, and whether the other holds
# alpha, is found from the pixels as `sunras decode` finds it.
PAD_LANES = [
    ("pad first", lambda h, w: lanes(h, w, 0, smooth(h, w)), "RGB"),
    ("pad last", lambda h, w: lanes(h, w, smooth(h, w), 0), "RGB"),
    ("both constant", lambda h, w: lanes(h, w, 255, 0), "RGB"),
    ("alpha first", lambda h, w: lanes(h, w, extremes(h, w, 3), smooth(h, w)), "RGBA"),
    ("alpha last", lambda h, w: lanes(h, w, smooth(h, w), extremes(h, w, 4)), "RGBA"),
    # Only the last lane constant: the first, mostly 0 or 255, taken as alpha.
    ("pad last or alpha first", lambda h, w: lanes(h, w, extremes(h, w, 5), 9), "RGBA"),
]


@needs_tool
@pytest.mark.parametrize("type_", [1, 2, 3], ids=["type1", "type2", "type3"])
@pytest.mark.parametrize("name, make, kind", PAD_LANES, ids=[case[0] for case in PAD_LANES])
def test_32_bit_files_give_rgb_or_rgba_by_the_tools_pad_lane(tmp_path, name, make, kind, type_):
    pixels = make(23, 17)
    data = pixels.tobytes()
    if type_ == 2:  # literal run-length bytes: each escape byte written as a run of one
        data = data.replace(b"\x80", b"\x80\x00")
    path = tmp_path / "lanes.ras"
    path.write_bytes(raster_bytes(17, 23, 32, data, type_=type_))
    run_tool("decode", path, tmp_path / "back.png")
    decoded = Image.open(tmp_path / "back.png")
    expected = np.asarray(decoded)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert decoded.mode == kind
    assert pixbuf.get_has_alpha() == (kind == "RGBA")
    np.testing.assert_array_equal(pixbuf_array(pixbuf), expected)

"""Pictures written and read back at every depth and both types, indexes and
palettes kept, 32-bit pad lanes, and files laid out as other writers lay
them out."""
import numpy as np
import pytest

import sunras

from conftest import pixels_rgb, plain_rows, raster_bytes, run_length

WIDTH, HEIGHT = 37, 11  # odd rows: a fill byte at depths 1, 4 and 8


def picture(name, width=WIDTH):
    rng = np.random.default_rng(7)
    shape = (HEIGHT, width)
    if name == "bw":
        return rng.integers(0, 2, shape).astype(bool), None
    if name == "gray":
        levels = np.array([0, 0x80, 255] + list(range(3, 250, 5)), np.uint8)
        return levels[rng.integers(0, len(levels), shape)], None
    if name.startswith("pal"):
        count = int(name[3:])
        palette = np.array([((i * 37) % 256, (i * 91 + 0x80) % 256, (255 - i) % 256)
                            for i in range(count)], np.uint8)
        indexes = rng.integers(0, count, shape).astype(np.uint8)
        indexes[0, :20] = 0x80 % count  # a run, and the escape byte where it fits
        return indexes, palette
    colors = rng.integers(0, 256, shape + (3,), dtype=np.uint8)
    colors[::3, :20] = 0x80  # runs of the run-length escape byte
    if name == "rgb":
        return colors, None
    alpha = ((np.arange(width)[None, :] * 7 + np.arange(HEIGHT)[:, None] * 13) % 256).astype(np.uint8)
    return np.dstack([colors, alpha]), None


def colors_of(array, palette):
    """What the picture looks like: (H, W, 3), or (H, W, 4) with alpha."""
    if array.dtype == bool:
        return np.stack([np.where(array, 255, 0).astype(np.uint8)] * 3, axis=-1)
    if palette is not None:
        return palette[array]
    return pixels_rgb(array) if array.ndim == 2 else array


# (picture, the smallest depth that holds it)
PICTURES = {"bw": 1, "gray": 8, "pal12": 4, "pal200": 8, "rgb": 24, "rgba": 32}


@pytest.mark.parametrize("rle", [False, True], ids=["plain", "rle"])
@pytest.mark.parametrize("depth", [1, 4, 8, 24, 32])
@pytest.mark.parametrize("name", sorted(PICTURES))
@pytest.mark.parametrize("width", [WIDTH, WIDTH + 1], ids=["odd", "even"])
def test_round_trip(tmp_path, name, depth, rle, width):
    array, palette = picture(name, width)
    path = tmp_path / "x.ras"
    if depth < PICTURES[name]:
        with pytest.raises(sunras.ConversionError, match=r"use depth=(\d+ or more|32)$"):
            sunras.write(path, array, depth=depth, rle=rle, palette=palette)
        assert not path.exists() and list(tmp_path.iterdir()) == []
        return
    sunras.write(path, array, depth=depth, rle=rle, palette=palette)
    info = sunras.info(path)
    assert (info.width, info.height, info.depth, info.type) == (width, HEIGHT, depth, 2 if rle else 1)
    assert info.complete and info.trailing_bytes == 0
    back = sunras.read(path)
    expected = colors_of(array, palette)
    if expected.shape[2] == 3:
        np.testing.assert_array_equal(pixels_rgb(back), expected)
    else:
        np.testing.assert_array_equal(back, expected)


@pytest.mark.parametrize("rle", [False, True], ids=["plain", "rle"])
@pytest.mark.parametrize("depth", [1, 4, 8])
def test_indexes_and_palette_stay_as_written(tmp_path, depth, rle):
    count = 1 << depth if depth < 8 else 200
    array, palette = picture(f"pal{count}")
    path = tmp_path / "x.ras"
    sunras.write(path, array, depth=depth, rle=rle, palette=palette)
    image = sunras.read_image(path, mode="index")
    np.testing.assert_array_equal(image.pixels, array)
    np.testing.assert_array_equal(image.palette, palette)
    np.testing.assert_array_equal(sunras.read_palette(path), palette)
    assert sunras.info(path).palette_entries == count


@pytest.mark.parametrize("name, depth", [("bw", None), ("gray", None), ("pal12", None),
                                         ("pal200", None), ("rgb", None), ("rgba", None)])
def test_natural_depth(tmp_path, name, depth):
    array, palette = picture(name)
    sunras.write(tmp_path / "x.ras", array, palette=palette)
    assert sunras.info(tmp_path / "x.ras").depth == PICTURES[name]


def test_gray_of_one_channel_and_paths(tmp_path):
    array, _ = picture("gray")
    sunras.write(str(tmp_path / "a.ras"), array[:, :, None])
    sunras.write(bytes(tmp_path / "b.ras"), array)
    np.testing.assert_array_equal(sunras.read(tmp_path / "a.ras"), array)
    np.testing.assert_array_equal(sunras.read(str(tmp_path / "b.ras")), array)


def bgr_rows(colors, pad=None, pad_first=True):
    rows = []
    for line in colors:
        row = bytearray()
        for red, green, blue in line:
            if pad is None:
                row += bytes((blue, green, red))
            elif pad_first:
                row += bytes((pad, blue, green, red))
            else:
                row += bytes((blue, green, red, pad))
        rows.append(row)
    return rows


@pytest.mark.parametrize("pad_first", [True, False], ids=["pad-first", "pad-last"])
def test_pad_lane_found_or_as_asked(write_file, pad_first):
    colors, _ = picture("rgb")
    data = plain_rows(bgr_rows(colors, 0, pad_first), 32, WIDTH)
    path = write_file("x.ras", raster_bytes(WIDTH, HEIGHT, 32, data))
    np.testing.assert_array_equal(sunras.read(path), colors)
    np.testing.assert_array_equal(sunras.read(path, pad="first" if pad_first else "last"), colors)
    wrong = sunras.read(path, pad="last" if pad_first else "first")
    assert wrong.shape[2] == 4 and not np.array_equal(wrong[:, :, :3], colors)


def test_varying_pad_first_is_alpha(tmp_path):
    array, _ = picture("rgba")
    sunras.write(tmp_path / "x.ras", array)
    np.testing.assert_array_equal(sunras.read(tmp_path / "x.ras"), array)


def rgba_of(colors, alpha):
    """An RGBA picture of the colors (H, W, 3) and alpha (H, W)."""
    return np.dstack([colors, alpha]).astype(np.uint8)


_y, _x = np.mgrid[0:HEIGHT, 0:WIDTH]
_COLORS = picture("rgb")[0]
_EXTREME_COLORS = np.where(_COLORS > 127, 255, 0).astype(np.uint8)

# (RGBA picture written, what is read back, the warning of the write, the
# warning of the read)
ALPHA_CASES = {
    # One alpha everywhere other than 0 or 255: read back as alpha, as written.
    "alpha 128 everywhere": (rgba_of(_COLORS, np.full(_x.shape, 128)), "same", None, None),
    "alpha 1 everywhere": (rgba_of(_COLORS, np.full(_x.shape, 1)), "same", None, None),
    # Opaque: the colors, nothing lost.
    "alpha 255 everywhere": (rgba_of(_COLORS, np.full(_x.shape, 255)), "colors", None, None),
    # A pad byte of 0 is padding: the write says the picture comes back opaque.
    "alpha 0 everywhere": (rgba_of(_COLORS, np.zeros(_x.shape)), "colors",
                           "the alpha is 0 in every pixel", None),
    # Colors only 0 and 255, alpha between: the last byte (red) looks like
    # alpha, but the file is read in the layout it was written in, and the
    # read says the layout was in doubt.
    "colors 0 and 255, alpha between": (
        rgba_of(_EXTREME_COLORS, 1 + (_x * 7 + _y * 13) % 254), "same", None,
        "taken as alpha first"),
}


@pytest.mark.parametrize("name", sorted(ALPHA_CASES))
def test_alpha_comes_back_or_a_warning_says_why_not(tmp_path, recwarn, name):
    array, back, written_warning, read_warning = ALPHA_CASES[name]
    path = tmp_path / "alpha.ras"
    sunras.write(path, array)
    said = [str(w.message) for w in recwarn if issubclass(w.category, RuntimeWarning)]
    if written_warning is None:
        assert said == []
    else:
        assert len(said) == 1 and written_warning in said[0] and str(path) in said[0], said
    recwarn.clear()
    read = sunras.read(path)
    expected = array if back == "same" else array[:, :, :3]
    np.testing.assert_array_equal(read, expected)
    pads = [str(w.message) for w in recwarn if issubclass(w.category, sunras.AmbiguousPadWarning)]
    if read_warning is None:
        assert pads == []
    else:
        assert len(pads) == 1 and read_warning in pads[0], pads


def test_rgb_order_type_and_run_length_by_hand(write_file):
    colors, _ = picture("rgb")
    rgb = plain_rows([bytes(line.reshape(-1)) for line in colors], 24, WIDTH)
    bgr = plain_rows(bgr_rows(colors), 24, WIDTH)
    for name, data, type_ in (("rgb.ras", rgb, 3), ("rle.ras", run_length(bgr), 2)):
        path = write_file(name, raster_bytes(WIDTH, HEIGHT, 24, data, type_=type_))
        np.testing.assert_array_equal(sunras.read(path), colors, err_msg=name)
        assert sunras.info(path).type == type_

"""The plugin through OpenImageIO's programs (iinfo, oiiotool, idiff): the
corpus described, converted to PNG and compared with its reference
pictures, pictures written back at every depth and read by the sunras tool
and netpbm."""
import re
import subprocess

import numpy as np
import pytest

from conftest import (RASTTOPNM, TOOL, corpus_pairs, corpus_params, photo, png_pixels,
                      raster_of, reference, run)

# What iinfo -v says of each corpus file: channels, bits per sample, and
# whether it is run-length.
EXPECTED = {
    "32bpp.ras": (3, 8, False),
    "4bpp.ras": (3, 8, False),
    "gray.ras": (1, 8, False),
    "lena-1bit-raw.sun": (1, 1, False),
    "lena-1bit-rle.sun": (1, 1, True),
    "lena-8bit-raw.sun": (3, 8, False),
    "lena-8bit-rle.sun": (3, 8, True),
    "lena-24bit-raw.sun": (3, 8, False),
    "lena-24bit-rle.sun": (3, 8, True),
    "sample-blackwhite.ras": (1, 1, False),
    "sample-8bit.ras": (3, 8, False),
    "sample-8bit-grayscale.ras": (1, 8, False),
    "sample-bgr24.ras": (3, 8, False),
    "sample-rgb24.ras": (3, 8, False),
    "sample-24bit-bgr-rle.ras": (3, 8, True),
    "sample-xrgb32.ras": (4, 8, False),
}
NAMES = {1: "Y", 3: "R, G, B", 4: "R, G, B, A"}


def test_the_table_covers_the_corpus():
    files = {raster.name for raster, _ in corpus_pairs()}
    if not files:
        pytest.skip("no corpus (../shared)")
    assert files == set(EXPECTED)


@pytest.mark.parametrize("raster, png", corpus_params())
def test_iinfo_describes_every_corpus_file(raster, png):
    channels, bits, rle = EXPECTED[raster.name]
    height, width = reference(png).shape[:2]
    out = run("iinfo", "-v", raster).stdout
    assert re.search(rf":\s+{width} x\s+{height}, {channels} channel, uint\d+ ras", out), out
    assert f"channel list: {NAMES[channels]}\n" in out
    assert f"oiio:BitsPerSample: {bits}\n" in out
    assert 'oiio:ColorSpace: "sRGB"' in out
    assert ('compression: "rle"' in out) == rle
    header = run(TOOL, "info", raster).stdout
    depth = int(re.search(r"depth (\d+)", header).group(1))
    kind = int(re.search(r"type (\d+)", header).group(1))
    assert f"ras:depth: {depth}\n" in out and f"ras:type: {kind}\n" in out


@pytest.mark.parametrize("raster, png", corpus_params())
def test_oiiotool_converts_every_corpus_file_to_its_reference(tmp_path, raster, png):
    out = tmp_path / "out.png"
    run("oiiotool", raster, "-o", out)
    pixels = png_pixels(out)
    if pixels.ndim == 2:
        pixels = np.repeat(pixels[:, :, None], 3, axis=2)
    np.testing.assert_array_equal(pixels[:, :, :3], reference(png))


# (source picture, oiiotool's arguments, the depth and type the file has).
WRITES = [
    ("rgb", [], 24, 1),
    ("rgb", ["--attrib", "compression", "rle"], 24, 2),
    ("rgb", ["--attrib", "ras:depth", "32"], 32, 1),
    ("rgb", ["--attrib", "ras:depth", "32", "--attrib", "compression", "rle"], 32, 2),
    ("few", ["--attrib", "ras:depth", "8"], 8, 1),
    ("few", ["--attrib", "ras:depth", "4", "--attrib", "compression", "rle"], 4, 2),
    ("few", ["--attrib", "ras:depth", "0"], 8, 1),
    ("bw", ["--attrib", "ras:depth", "1"], 1, 1),
    ("bw", ["--attrib", "ras:depth", "1", "--attrib", "compression", "rle"], 1, 2),
    ("gray", [], 8, 1),
]


def source_png(tmp_path, kind):
    from PIL import Image
    pixels = photo(37, 53)
    if kind == "few":
        pixels = (pixels // 64 * 85).astype(np.uint8)[:, :, :2].repeat(2, axis=2)[:, :, :3]
    if kind == "bw":
        pixels = np.where(pixels[:, :, :1] > 128, 255, 0).astype(np.uint8).repeat(3, axis=2)
    image = Image.fromarray(pixels[:, :, 0] if kind == "gray" else pixels)
    path = tmp_path / f"{kind}.png"
    image.save(path)
    return path, np.asarray(image.convert("RGB"))


@pytest.mark.parametrize("kind, args, depth, type_", WRITES,
                         ids=[f"{w[0]}-{'-'.join(w[1][1::3] + w[1][2::3]) or 'plain'}"
                              for w in WRITES])
def test_oiiotool_writes_files_that_sunras_and_netpbm_read(tmp_path, kind, args, depth, type_):
    png, pixels = source_png(tmp_path, kind)
    out = tmp_path / "out.ras"
    run("oiiotool", png, *args, "-o", out)
    info = run(TOOL, "info", out).stdout
    assert f"depth {depth}, type {type_} " in info, info
    back = tmp_path / "back.png"
    run(TOOL, "decode", out, back)
    np.testing.assert_array_equal(reference(back), pixels)
    if depth == 4:
        return  # netpbm reads no 4-bit files
    if not RASTTOPNM:
        pytest.skip("no rasttopnm (netpbm)")
    pnm = subprocess.run([RASTTOPNM, str(out)], capture_output=True, check=True).stdout
    ppm = tmp_path / "netpbm.pnm"
    ppm.write_bytes(pnm)
    from PIL import Image
    netpbm = np.asarray(Image.open(ppm).convert("RGB"))
    np.testing.assert_array_equal(netpbm, pixels)


def test_a_depth_that_would_lose_colors_is_refused_and_no_file_is_left(tmp_path):
    png, _ = source_png(tmp_path, "rgb")
    out = tmp_path / "out.ras"
    result = run("oiiotool", png, "--attrib", "ras:depth", "8", "-o", out, check=False)
    assert result.returncode != 0
    assert "use ras:depth 24 or more" in result.stderr + result.stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["rgb.png"]


def test_an_existing_file_is_kept_when_the_write_fails(tmp_path):
    png, _ = source_png(tmp_path, "rgb")
    out = tmp_path / "out.ras"
    out.write_bytes(b"old")
    assert run("oiiotool", png, "--attrib", "ras:depth", "1", "-o", out, check=False).returncode
    assert out.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.ras", "rgb.png"]


def test_32_bit_alpha_goes_to_png_and_back_unchanged(tmp_path):
    from PIL import Image
    rng = np.random.default_rng(5)
    rgba = rng.integers(0, 256, (21, 30, 4), dtype=np.uint8)
    png = tmp_path / "in.png"
    Image.fromarray(rgba, "RGBA").save(png)
    ras = tmp_path / "a.ras"
    # --no-autopremult: alpha as the PNG holds it, not multiplied in.
    run("oiiotool", "--no-autopremult", png, "-o", ras)
    assert "depth 32" in run(TOOL, "info", ras).stdout
    out = tmp_path / "out.png"
    run("oiiotool", ras, "-o", out)
    np.testing.assert_array_equal(png_pixels(out), rgba)


def test_the_pad_and_alpha_hints_choose_the_lane(tmp_path):
    from PIL import Image
    rgb = photo(8, 9)
    ras = tmp_path / "rgb.ras"
    ras.write_bytes(raster_of(rgb))
    run("oiiotool", ras, "--attrib", "ras:depth", "32", "-o", tmp_path / "x.ras")
    for hint, channels in (("ras:pad=first", 3), ("ras:alpha=first", 4), ("ras:alpha=last", 4)):
        out = tmp_path / "o.png"
        run("oiiotool", "--iconfig", hint.split("=")[0], hint.split("=")[1],
            tmp_path / "x.ras", "-o", out)
        got = png_pixels(out)
        assert got.shape[2] == channels, hint
        if hint == "ras:pad=first":
            np.testing.assert_array_equal(got, rgb)
    bad = run("oiiotool", "--iconfig", "ras:pad", "middle", tmp_path / "x.ras", "-o",
              tmp_path / "b.png", check=False)
    assert bad.returncode != 0 and "first or last" in bad.stderr + bad.stdout


# oiiotool's operations on a raster file, against the same on its reference:
# each reads the rows in its own order (a crop skips to its first row).
OPERATIONS = [["--crop", "100x50+200+300"], ["--flip"], ["--rotate90"], ["--ch", "B,G,R"]]


@pytest.mark.parametrize("operation", OPERATIONS, ids=[" ".join(o) for o in OPERATIONS])
def test_oiiotool_operations_on_a_raster_file_match_them_on_its_reference(tmp_path, operation):
    pairs = [(r, p) for r, p in corpus_pairs() if r.name == "lena-24bit-rle.sun"]
    if not pairs:
        pytest.skip("no corpus (../shared)")
    raster, png = pairs[0]
    run("oiiotool", raster, *operation, "-o", tmp_path / "got.png")
    run("oiiotool", png, *operation, "-o", tmp_path / "want.png")
    np.testing.assert_array_equal(png_pixels(tmp_path / "got.png"),
                                  png_pixels(tmp_path / "want.png"))


def test_maketx_and_iconvert_take_a_raster_file(tmp_path):
    pairs = [(r, p) for r, p in corpus_pairs() if r.name == "sample-8bit.ras"]
    if not pairs:
        pytest.skip("no corpus (../shared)")
    raster, png = pairs[0]
    run("maketx", raster, "-o", tmp_path / "t.tx")
    assert "(+mipmap)" in run("iinfo", tmp_path / "t.tx").stdout
    run("iconvert", raster, tmp_path / "c.png")
    np.testing.assert_array_equal(png_pixels(tmp_path / "c.png"), reference(png))

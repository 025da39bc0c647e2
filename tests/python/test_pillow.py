"""The Pillow plugin: the files Pillow's own reader gets wrong, saving in
every mode (read back by netpbm), refusals, file objects, truncated files."""
import io
import os
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image, ImageFile

import sunras
import sunras.pillow

from conftest import raster_bytes

WIDTH, HEIGHT = 37, 11
RASTTOPNM = os.environ.get("SUNRAS_RASTTOPNM") or shutil.which("rasttopnm")


def rng():
    return np.random.default_rng(11)


def test_the_plugin_stays_registered_over_pillows_reader():
    Image.init()
    assert Image.OPEN["SUN"][0] is sunras.pillow.SunrasImageFile
    assert Image.SAVE["SUN"] is sunras.pillow._save
    assert Image.EXTENSION[".ras"] == "SUN"


# Three layouts that Pillow's own reader gets wrong: a 1-bit file with a
# color map (refused), run-length rows with a fill byte (shifted), 32-bit
# pixels with the pad first (colors shifted).
def one_bit_with_map(path):
    indexes = rng().integers(0, 2, (HEIGHT, WIDTH)).astype(np.uint8)
    # Black at 0: white at 0 and black at 1 is the default, written without a map.
    palette = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
    sunras.write(path, indexes, palette=palette, depth=1)
    assert sunras.info(path).map_type == 1
    return "1", palette[indexes]


def one_bit_colored_map(path):
    indexes = rng().integers(0, 2, (HEIGHT, WIDTH)).astype(np.uint8)
    palette = np.array([[200, 10, 10], [10, 10, 200]], np.uint8)
    sunras.write(path, indexes, palette=palette, depth=1)
    return "P", palette[indexes]


def run_length_with_fill_gray(path):
    gray = rng().integers(0, 4, (HEIGHT, WIDTH)).astype(np.uint8) * 80
    sunras.write(path, gray, rle=True)
    return "L", np.stack([gray] * 3, axis=-1)


def run_length_with_fill_rgb(path):
    colors = rng().integers(0, 3, (HEIGHT, WIDTH, 3)).astype(np.uint8) * 100
    sunras.write(path, colors, rle=True)  # 3 * 37 bytes a row: a fill byte
    return "RGB", colors


def pad_first(path):
    colors = rng().integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)
    sunras.write(path, colors, depth=32)
    return "RGB", colors


@pytest.mark.parametrize("make", [one_bit_with_map, one_bit_colored_map, run_length_with_fill_gray,
                                  run_length_with_fill_rgb, pad_first], ids=lambda f: f.__name__)
def test_layouts_pillows_reader_gets_wrong_read_right(tmp_path, make):
    path = tmp_path / "x.ras"
    mode, expected = make(path)
    with Image.open(path) as image:
        assert image.mode == mode
        assert image.size == (WIDTH, HEIGHT)
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), expected)


def pictures():
    r = rng()
    bw = Image.fromarray(r.integers(0, 2, (HEIGHT, WIDTH)).astype(bool))
    gray = Image.fromarray(r.integers(0, 256, (HEIGHT, WIDTH), dtype=np.uint8), "L")
    pal = Image.fromarray(r.integers(0, 200, (HEIGHT, WIDTH), dtype=np.uint8), "L").convert("P")
    pal.putpalette([(i * 37 + c * 50) % 256 for i in range(200) for c in range(3)])
    rgb = Image.fromarray(r.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8), "RGB")
    rgba = Image.fromarray(r.integers(0, 256, (HEIGHT, WIDTH, 4), dtype=np.uint8), "RGBA")
    return {"1": bw, "L": gray, "P": pal, "RGB": rgb, "RGBA": rgba}


# (mode saved, depth of the file, mode read back)
SAVES = [("1", 1, "1"), ("L", 8, "L"), ("P", 8, "P"), ("RGB", 24, "RGB"), ("RGBA", 32, "RGBA")]


@pytest.mark.parametrize("rle", [False, True], ids=["plain", "rle"])
@pytest.mark.parametrize("mode, depth, read_mode", SAVES)
def test_save_and_open_again(tmp_path, mode, depth, read_mode, rle):
    image = pictures()[mode]
    path = tmp_path / "x.ras"
    image.save(path, rle=rle)
    info = sunras.info(path)
    assert (info.depth, info.type) == (depth, 2 if rle else 1)
    with Image.open(path) as back:
        assert back.mode == read_mode
        np.testing.assert_array_equal(np.asarray(back.convert("RGBA")),
                                      np.asarray(image.convert("RGBA")))


@pytest.mark.skipif(not RASTTOPNM, reason="netpbm's rasttopnm is missing")
@pytest.mark.parametrize("rle", [False, True], ids=["plain", "rle"])
@pytest.mark.parametrize("mode", ["1", "L", "P", "RGB", "RGBA"])
def test_saved_files_read_by_netpbm(tmp_path, mode, rle):
    image = pictures()[mode]
    path = tmp_path / "x.ras"
    image.save(path, rle=rle)
    result = subprocess.run([RASTTOPNM, str(path)], capture_output=True)
    assert result.returncode == 0, result.stderr.decode()
    with Image.open(io.BytesIO(result.stdout)) as pnm:
        np.testing.assert_array_equal(np.asarray(pnm.convert("RGB")),
                                      np.asarray(image.convert("RGB")))


def test_save_options_and_file_objects(tmp_path):
    image = pictures()["P"]
    out = io.BytesIO()
    image.save(out, format="SUN", depth=24, rle=True)
    (tmp_path / "x.ras").write_bytes(out.getvalue())
    info = sunras.info(tmp_path / "x.ras")
    assert (info.depth, info.type) == (24, 2)
    with Image.open(io.BytesIO(out.getvalue())) as back:
        assert back.mode == "RGB"
        np.testing.assert_array_equal(np.asarray(back), np.asarray(image.convert("RGB")))


def test_save_at_a_depth_that_loses_colors_is_refused(tmp_path):
    with pytest.raises(sunras.ConversionError, match="use depth=8 or more"):
        pictures()["P"].save(tmp_path / "x.ras", depth=4)


@pytest.mark.parametrize("mode, conversion", [("LA", "RGBA"), ("CMYK", "RGB"), ("I;16", "L"),
                                              ("F", "L"), ("RGBX", "RGB"), ("YCbCr", "RGB")])
def test_other_modes_are_refused_naming_the_conversion(tmp_path, mode, conversion):
    image = pictures()["RGB"].convert("RGBA").convert(mode) if mode == "LA" else \
        Image.new(mode, (4, 3))
    with pytest.raises(ValueError, match=rf"convert\('{conversion}'\) first"):
        image.save(tmp_path / "x.ras")


def test_palette_with_transparency_is_refused(tmp_path):
    image = pictures()["P"]
    image.info["transparency"] = 0
    with pytest.raises(ValueError, match=r"convert\('RGBA'\)"):
        image.save(tmp_path / "x.ras")


def truncated(tmp_path):
    path = tmp_path / "full.ras"
    colors = rng().integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)
    sunras.write(path, colors)
    cut = tmp_path / "cut.ras"
    cut.write_bytes(path.read_bytes()[:32 + 4 * (3 * WIDTH + 1) + 7])
    return cut, colors


def test_truncated_file_raises_on_load(tmp_path):
    cut, _ = truncated(tmp_path)
    with Image.open(cut) as image:
        with pytest.raises(OSError, match="pixel data ends in row 5 of 11"):
            image.load()


def test_truncated_file_loads_when_pillow_is_told_to(tmp_path, monkeypatch):
    cut, colors = truncated(tmp_path)
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(cut) as image:
        pixels = np.asarray(image)
    np.testing.assert_array_equal(pixels[:4], colors[:4])
    assert not pixels[5:].any()


def test_not_a_raster_file_is_left_to_other_plugins(write_file):
    path = write_file("x.ras", b"P5 2 1 255\n\x00\xff")
    with Image.open(path) as image:
        assert image.format == "PPM"
    for name, data in (("short.ras", raster_bytes(1, 1, 8, b"")[:20]),
                       ("depth16.ras", raster_bytes(2, 2, 16, bytes(8))),
                       ("empty.ras", raster_bytes(0, 2, 8, b""))):
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(write_file(name, data))


def test_errors_of_file_objects_name_no_temporary_file(tmp_path):
    # The plugin hands file objects to the module as they are: a failure
    # says what is wrong, not the name of a file made for the purpose.
    cut, _ = truncated(tmp_path)
    with pytest.raises(sunras.IncompleteFileError) as read:
        with Image.open(io.BytesIO(cut.read_bytes())) as image:
            image.load()
    colors = np.arange(16 * 16 * 3, dtype=np.uint8).reshape(16, 16, 3)
    with pytest.raises(sunras.ConversionError) as save:
        Image.fromarray(colors).save(io.BytesIO(), format="SUN", depth=1)
    for caught in (read, save):
        assert str(caught.value).startswith(("pixel data ends", "the picture has")), caught.value
        assert "sunras-" not in str(caught.value) and "/tmp" not in str(caught.value)

"""Thumbnails through sunras.read(max_size=...): the area average of the
picture at the size that fits the bound with the picture's aspect, made
while the rows are decoded, so that a header claiming 16000 x 65535 pixels
costs the thumbnail and a few rows."""
import sys

import numpy as np
import pytest

import sunras
from conftest import corpus_params
from area_average import area_average
from peak_memory import run_measured
from raster_files import half_black


def fitted(width, height, bound):
    """The thumbnail's (width, height): Pillow's rule for Image.thumbnail."""
    from PIL import Image
    image = Image.new("L", (width, height))
    image.thumbnail(bound)
    return image.size


@pytest.mark.parametrize("raster, png", corpus_params())
@pytest.mark.parametrize("bound", [(128, 128), (40, 90), (7, 7)], ids=str)
def test_a_thumbnail_is_the_area_average_of_the_picture(raster, png, bound):
    whole = sunras.read(raster)
    height, width = whole.shape[:2]
    thumbnail = sunras.read(raster, max_size=bound)
    size = fitted(width, height, bound)
    assert thumbnail.shape[:2] == (size[1], size[0])
    np.testing.assert_array_equal(thumbnail, area_average(whole, *size))
    with open(raster, "rb") as fp:
        np.testing.assert_array_equal(sunras.read(fp.read(), max_size=bound), thumbnail)


def test_a_side_alone_bounds_both_and_a_small_picture_is_not_grown(tmp_path):
    picture = np.arange(6 * 10 * 3, dtype=np.uint8).reshape(6, 10, 3)
    path = tmp_path / "small.ras"
    sunras.write(path, picture)
    assert sunras.read(path, max_size=5).shape == (3, 5, 3)
    np.testing.assert_array_equal(sunras.read(path, max_size=128), picture)


@pytest.mark.parametrize("max_size", [0, -3, (10,), (10, 0), (1, 2, 3), 2.5, True, 65536],
                         ids=str)
def test_a_bound_that_is_no_size_is_refused(tmp_path, max_size):
    path = tmp_path / "small.ras"
    sunras.write(path, np.zeros((4, 4), np.uint8))
    with pytest.raises((ValueError, TypeError), match="max_size"):
        sunras.read(path, max_size=max_size)


def test_indexes_are_not_averaged(tmp_path):
    path = tmp_path / "small.ras"
    sunras.write(path, np.zeros((4, 4), np.uint8), palette=np.zeros((2, 3), np.uint8))
    with pytest.raises(ValueError, match="index"):
        sunras.read(path, mode="index", max_size=2)


def test_a_cut_file_gives_the_thumbnail_rows_it_holds(tmp_path):
    picture = np.full((100, 40), 200, np.uint8)
    path = tmp_path / "cut.ras"
    sunras.write(path, picture)
    data = path.read_bytes()
    path.write_bytes(data[:len(data) - 40 * 50])  # rows 0 to 49
    with pytest.raises(sunras.IncompleteFileError) as raised:
        sunras.read(path, max_size=(20, 50))
    error = raised.value
    assert error.pixels.shape == (50, 20) and error.end_row == 25
    assert (error.pixels[:25] == 200).all() and (error.pixels[25:] == 0).all()


READ = ("import sys, sunras; a = sunras.read(sys.argv[1], max_size=128); "
        "print(a.shape, a[:63].max(), a[65:].min())")
# Pillow's thumbnail through the plugin: draft asks for a smaller picture.
THUMBNAIL = ("import sys, numpy, sunras.pillow; from PIL import Image; "
             "Image.MAX_IMAGE_PIXELS = None; "
             "i = Image.open(sys.argv[1]); i.thumbnail((128, 128)); a = numpy.asarray(i); "
             "print(a.shape, a[:60].max(), a[68:].min())")
# The colors of a run-length file's indexes: its map, without its pixels.
PALETTE = "import sys, sunras; print(len(sunras.read_palette(sys.argv[1])))"


@pytest.mark.parametrize("script, said", [
    (READ, ["(128,", "31)", "0", "255"]),
    (THUMBNAIL, ["(128,", "31)", "0", "255"]),
    (PALETTE, ["2"]),
], ids=["read", "pillow thumbnail", "palette"])
def test_a_thumbnail_of_a_huge_picture_holds_a_few_of_its_rows(tmp_path, script, said):
    # 1.5 MB claiming 16000 x 65535 pixels, 131 MB at one bit a pixel
    # (the filter alone would hold that); NumPy and the module take 30 MB,
    # Pillow 10 more.
    path = tmp_path / "huge.ras"
    path.write_bytes(half_black(16000, 65535))
    done, peak = run_measured([sys.executable, "-c", script, str(path)])
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == said
    assert peak < 64, f"{peak} MB"


@pytest.mark.parametrize("raster, png", corpus_params())
def test_pillows_thumbnail_is_pillows_resize_of_the_area_average(raster, png):
    from PIL import Image
    import sunras.pillow  # noqa: F401
    whole = Image.open(raster)
    whole.load()
    thumbnail = Image.open(raster)
    thumbnail.thumbnail((40, 40))
    assert thumbnail.size == fitted(whole.width, whole.height, (40, 40))
    # Drafted to a whole fraction of at least twice the thumbnail, then
    # resized; palettes, and 32-bit pictures (decoded whole at open to tell
    # RGB from RGBA), resized from the whole picture.
    scale = min(whole.width // (2 * thumbnail.width), whole.height // (2 * thumbnail.height))
    if whole.mode == "P" or sunras.info(raster).depth == 32 or scale < 2:
        expected = whole.copy()
        expected.thumbnail((40, 40))
    else:
        drafted = sunras.read(raster, max_size=(-(-whole.width // scale),
                                                -(-whole.height // scale)))
        expected = Image.fromarray(drafted).resize(thumbnail.size, Image.BICUBIC,
                                                   reducing_gap=2.0)
    np.testing.assert_array_equal(np.asarray(thumbnail), np.asarray(expected))

"""The plugin through Debian's OpenImageIO module (python3-openimageio):
ImageInput, ImageBuf and ImageOutput on the corpus and on pictures made
here, scanlines read out of order, and ImageCache on a picture larger than
the cache."""
import os
import re
import subprocess
import sys

import numpy as np
import OpenImageIO as oiio
import pytest

from conftest import (TOOL, corpus_params, photo, raster_bytes, raster_of, reference, run,
                      run_measured)


def rgb_of(pixels):
    return np.repeat(pixels, 3, axis=2) if pixels.shape[2] == 1 else pixels[:, :, :3]


@pytest.mark.parametrize("raster, png", corpus_params())
def test_read_image_and_image_buf_give_the_reference(raster, png):
    image = oiio.ImageInput.open(str(raster))
    assert image is not None, oiio.geterror()
    assert image.format_name() == "ras"
    pixels = image.read_image("uint8")
    image.close()
    assert pixels is not None
    np.testing.assert_array_equal(rgb_of(pixels), reference(png))
    buf = oiio.ImageBuf(str(raster))
    np.testing.assert_array_equal(rgb_of(buf.get_pixels(oiio.UINT8)), reference(png))


def test_scanlines_read_out_of_order_are_the_rows_of_the_picture(tmp_path):
    pixels = photo(60, 41)
    path = tmp_path / "p.ras"
    path.write_bytes(raster_of(pixels))
    image = oiio.ImageInput.open(str(path))
    for y in (10, 11, 59, 0, 30, 30, 5):
        np.testing.assert_array_equal(image.read_scanline(y, 0, "uint8"), pixels[y], str(y))
    np.testing.assert_array_equal(image.read_scanlines(20, 45, 0, 0, 3, "uint8"), pixels[20:45])
    np.testing.assert_array_equal(image.read_image("uint8"), pixels)
    image.close()


def test_a_cut_file_gives_its_rows_and_an_error_for_the_missing_ones(tmp_path):
    pixels = photo(20, 10)
    path = tmp_path / "cut.ras"
    path.write_bytes(raster_of(pixels)[:32 + 30 * 7 + 12])  # 7 rows and a part
    image = oiio.ImageInput.open(str(path))
    assert image is not None, oiio.geterror()
    np.testing.assert_array_equal(image.read_scanlines(0, 7, 0, 0, 3, "uint8"), pixels[:7])
    assert image.read_scanlines(0, 20, 0, 0, 3, "uint8") is None
    assert "pixel data ends in row 8 of 20" in image.geterror()
    image.close()
    result = run("oiiotool", path, "-o", tmp_path / "cut.png", check=False)
    assert result.returncode != 0 and "ends in row 8 of 20" in result.stderr + result.stdout


def test_image_output_writes_a_file_that_keeps_the_old_files_mode(tmp_path):
    pixels = photo(33, 17)
    path = tmp_path / "out.ras"
    path.write_bytes(b"old")
    path.chmod(0o640)
    out = oiio.ImageOutput.create(str(path))
    assert out.format_name() == "ras"
    spec = oiio.ImageSpec(17, 33, 3, "uint8")
    spec.attribute("compression", "rle")
    assert out.open(str(path), spec)
    for y in range(33):  # one scanline at a time, as many writers give them
        assert out.write_scanline(y, 0, pixels[y])
    assert out.close(), out.geterror()
    assert path.stat().st_mode & 0o777 == 0o640
    assert "type 2 (run-length)" in run(TOOL, "info", path).stdout
    np.testing.assert_array_equal(oiio.ImageBuf(str(path)).get_pixels(oiio.UINT8), pixels)


def test_image_output_converts_float_pixels_and_refuses_what_it_cannot_hold(tmp_path):
    pixels = photo(9, 8)
    path = tmp_path / "f.ras"
    buf = oiio.ImageBuf(oiio.ImageSpec(8, 9, 3, "float"))
    buf.set_pixels(oiio.ROI(0, 8, 0, 9), (pixels / 255.0).astype(np.float32))
    assert buf.write(str(path)), buf.geterror()
    np.testing.assert_array_equal(oiio.ImageBuf(str(path)).get_pixels(oiio.UINT8), pixels)
    two = oiio.ImageBuf(oiio.ImageSpec(8, 9, 2, "uint8"))
    assert not two.write(str(tmp_path / "two.ras"))
    assert "1, 3 or 4 channels" in two.geterror()
    out = oiio.ImageOutput.create(str(tmp_path / "half.ras"))
    assert out.open(str(tmp_path / "half.ras"), oiio.ImageSpec(8, 9, 3, "uint8"))
    assert out.write_scanline(0, 0, pixels[0])
    assert not out.close()
    assert "only 1 of 9 scanlines" in out.geterror()
    assert not (tmp_path / "half.ras").exists()


def test_image_cache_reads_a_picture_larger_than_the_cache(tmp_path):
    # 1800 x 1600 RGB is 8.2 MB; the cache holds 1 MB of 64-row strips.
    # Bottom to top, each strip asks for rows before the last ones read; a
    # second pass reads again strips the cache dropped.
    pixels = photo(1600, 1800)
    path = tmp_path / "big.ras"
    path.write_bytes(raster_of(pixels))
    cache = oiio.ImageCache(False)
    cache.attribute("max_memory_MB", 1.0)
    cache.attribute("autotile", 64)
    try:
        for _ in range(2):
            for top in range(1600 - 100, -1, -300):
                strip = cache.get_pixels(str(path), 0, 0, 0, 1800, top, top + 100, 0, 1,
                                         oiio.UINT8)
                assert strip is not None, cache.geterror()
                np.testing.assert_array_equal(strip, pixels[top:top + 100], str(top))
        redundant = re.search(r"redundant reads: (\d+) tiles", cache.getstats(5))
        assert redundant and int(redundant.group(1)) > 0
    finally:
        oiio.ImageCache.destroy(cache)


def huge_file(path, width, height):
    """A plain 24-bit file of width x height, written a row at a time."""
    row = (np.arange(width * 3) % 251).astype(np.uint8).tobytes()
    with open(path, "wb") as f:
        f.write(raster_bytes(width, height, 24, b"", length=width * height * 3))
        for _ in range(height):
            f.write(row)


def test_scanlines_read_one_by_one_hold_a_few_rows_of_a_huge_picture(tmp_path):
    # 12000 x 4000 RGB: 144 MB of pixels, read a scanline at a time.
    path = tmp_path / "huge.ras"
    huge_file(path, 12000, 4000)
    script = (
        "import resource, sys, OpenImageIO as oiio\n"
        "image = oiio.ImageInput.open(sys.argv[1])\n"
        "start = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "for y in range(image.spec().height):\n"
        "    assert image.read_scanline(y, 0, 'uint8') is not None\n"
        "image.close()\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - start)\n")
    grown = int(subprocess.run([sys.executable, "-c", script, str(path)], check=True,
                               capture_output=True, text=True).stdout)
    assert grown < 24 * 1024, f"{grown // 1024} MB more while reading"


def test_oiiotool_holds_no_more_for_a_raster_file_than_for_a_tiff(tmp_path):
    path = tmp_path / "huge.ras"
    huge_file(path, 12000, 4000)
    tiff = tmp_path / "huge.tif"
    run("oiiotool", path, "-o", tiff)
    done, raster_peak = run_measured(["oiiotool", str(path), "-o", str(tmp_path / "a.tif")])
    assert done.returncode == 0, done.stderr
    done, tiff_peak = run_measured(["oiiotool", str(tiff), "-o", str(tmp_path / "b.tif")])
    assert done.returncode == 0, done.stderr
    assert raster_peak < tiff_peak * 1.05 + 32, f"{raster_peak} MB, from a TIFF {tiff_peak} MB"


def test_a_pipe_by_name_is_read_once_as_it_comes(tmp_path):
    # ImageInput opens it once; the bytes come through a FIFO from another
    # process (the module keeps Python's lock while it opens a file).
    pixels = photo(40, 30)
    source = tmp_path / "source.ras"
    source.write_bytes(raster_of(pixels))
    fifo = tmp_path / "pipe.ras"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["cp", str(source), str(fifo)])
    try:
        image = oiio.ImageInput.open(str(fifo))
        assert image is not None, oiio.geterror()
        np.testing.assert_array_equal(image.read_image("uint8"), pixels)
        image.close()
    finally:
        assert writer.wait(timeout=60) == 0

"""The corpus (files other programs wrote) read through the module and the
Pillow plugin, against each file's reference PNG."""
import json
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import sunras
import sunras.pillow  # noqa: F401

from conftest import corpus_dir, corpus_params, pixels_rgb, raster_bytes


def reference(png):
    return np.asarray(Image.open(png).convert("RGB"))


@pytest.mark.parametrize("raster, png", corpus_params())
def test_module_reads_the_reference_pixels(raster, png):
    info = sunras.info(raster)
    pixels = sunras.read(raster)
    assert info.complete
    assert pixels.dtype == np.uint8 and pixels.shape[:2] == (info.height, info.width)
    np.testing.assert_array_equal(pixels_rgb(pixels), reference(png))


@pytest.mark.parametrize("raster, png", corpus_params())
def test_indexes_and_palette_give_the_same_colors(raster, png):
    if sunras.info(raster).depth > 8:
        assert sunras.read_palette(raster) is None
        with pytest.raises(sunras.FormatError, match="mode=\"rgb\""):
            sunras.read(raster, mode="index")
        return
    image = sunras.read_image(raster, mode="index")
    assert image.palette is not None
    np.testing.assert_array_equal(sunras.read_palette(raster), image.palette)
    np.testing.assert_array_equal(image.palette[image.pixels], reference(png))


@pytest.mark.parametrize("raster, png", corpus_params())
def test_plugin_reads_the_reference_pixels(raster, png):
    with Image.open(raster) as image:
        assert isinstance(image, sunras.pillow.SunrasImageFile)
        assert image.format == "SUN"
        assert image.mode in ("1", "L", "P", "RGB", "RGBA")
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), reference(png))


@pytest.mark.parametrize("raster, png", corpus_params())
def test_plugin_reads_file_objects(raster, png):
    import io
    with Image.open(io.BytesIO(raster.read_bytes())) as image:
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), reference(png))


# (file, depth, type, map type, map length, palette entries, compression),
# as the corpus's README describes the files.
KNOWN_HEADERS = [
    ("sunrast-samples/4bpp.ras", 4, 1, 1, 48, 16, "None"),
    ("sunrast-samples/gray.ras", 8, 1, 0, 0, 256, "None"),
    ("sunrast-samples/lena-8bit-rle.sun", 8, 2, 1, 768, 256, "Run Length"),
    ("sunrast-samples/lena-1bit-rle.sun", 1, 2, 0, 0, 2, "Run Length"),
    ("zigimg-fixtures/sample-rgb24.ras", 24, 3, 0, 0, 0, "None"),
    ("zigimg-fixtures/sample-xrgb32.ras", 32, 3, 0, 0, 0, "None"),
]


@pytest.mark.parametrize("name, depth, type_, map_type, map_length, entries, compression",
                         KNOWN_HEADERS, ids=[case[0] for case in KNOWN_HEADERS])
def test_info_of_known_files(name, depth, type_, map_type, map_length, entries, compression):
    folder = corpus_dir()
    if folder is None or not (folder / name).exists():
        pytest.skip("no corpus")
    info = sunras.info(folder / name)
    assert (info.depth, info.type, info.map_type, info.map_length, info.palette_entries,
            info.compression) == (depth, type_, map_type, map_length, entries, compression)
    assert info.complete and info.missing_bytes == 0


# palette_entries means one thing in both hosts: the entries of the palette
# a load installs. (name, depth, map type, color map, palette entries); the
# pixel data is one row of zeros.
PALETTE_CASES = [
    ("mapless8", 8, 0, b"", 256),
    ("mapped8", 8, 1, bytes(range(12)), 4),
    ("raw8", 8, 2, bytes(12), 16),
    ("mapless1", 1, 0, b"", 2),
    ("mapless4", 4, 0, b"", 0),
    ("mapped24", 24, 1, bytes(range(6)), 2),
    ("mapless24", 24, 0, b"", 0),
]


def test_palette_entries_as_the_tool_counts_them(write_file):
    tool = os.environ.get("SUNRAS_TOOL")
    if not tool:
        pytest.skip("the sunras tool is not built")
    paths = []
    for name, depth, map_type, color_map, entries in PALETTE_CASES:
        row = bytes(((depth * 2 + 7) // 8 + 1) // 2 * 2)  # two pixels, padded to even
        path = write_file(name + ".ras",
                          raster_bytes(2, 1, depth, row, map_type=map_type, color_map=color_map))
        assert sunras.info(path).palette_entries == entries, name
        paths.append(path)
    done = subprocess.run([tool, "info", "--json", *map(str, paths)], capture_output=True,
                          check=True)
    described = json.loads(done.stdout)
    assert [d["palette_entries"] for d in described] == [c[4] for c in PALETTE_CASES]

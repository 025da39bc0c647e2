"""The corpus (files other programs wrote) through gdk-pixbuf with the built
loader: whole files, the incremental loader fed in chunks, sizes the caller
asks for, and what the loader tells gdk-pixbuf about the format."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import (Feed, GdkPixbuf, area_average, corpus_dir, corpus_params, pixbuf_array, raster_format,
                      reference_rgb)


def test_the_format_as_gdk_pixbuf_lists_it():
    fmt = raster_format()
    assert fmt.get_mime_types() == ["image/x-sun-raster"]
    assert fmt.get_extensions() == ["ras", "sun", "rs", "im1", "im8", "im24", "im32"]
    assert fmt.is_writable() and not fmt.is_scalable() and not fmt.is_disabled()
    assert fmt.get_license() == "MIT"
    for key in ("compression", "depth"):
        assert fmt.is_save_option_supported(key)
    for key in ("quality", "x-dpi", "icc-profile", ""):
        assert not fmt.is_save_option_supported(key)


def test_the_loaders_cache_flags_it_writable_and_threadsafe():
    with open(os.environ["GDK_PIXBUF_MODULE_FILE"]) as cache:
        lines = [line.split() for line in cache if line.startswith('"ras" "gdk-pixbuf"')
                 or line.startswith('"ras" ') and line.split()[1].isdigit()]
    assert len(lines) == 1, lines
    flags = int(lines[0][1])
    assert flags == 1 | 4  # GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE


def assert_reference(pixbuf, png):
    pixels = pixbuf_array(pixbuf)
    assert pixbuf.get_bits_per_sample() == 8
    assert pixels.shape[2] == (4 if pixbuf.get_has_alpha() else 3)
    np.testing.assert_array_equal(pixels[:, :, :3], reference_rgb(png))


@pytest.mark.parametrize("raster, png", corpus_params())
def test_new_from_file_gives_the_reference_pixels(raster, png):
    assert_reference(GdkPixbuf.Pixbuf.new_from_file(str(raster)), png)


@pytest.mark.parametrize("raster, png", corpus_params())
def test_animation_loads_give_one_still_frame_of_the_reference(raster, png):
    # As Eye of GNOME and GTK's image widgets open files: by file and by
    # stream, through gdk-pixbuf's animation calls.
    from gi.repository import Gio
    by_file = GdkPixbuf.PixbufAnimation.new_from_file(str(raster))
    by_stream = GdkPixbuf.PixbufAnimation.new_from_stream(
        Gio.File.new_for_path(str(raster)).read(None), None)
    for animation in (by_file, by_stream):
        assert animation.is_static_image()
        assert_reference(animation.get_static_image(), png)
        iterator = animation.get_iter(None)
        assert iterator.get_delay_time() == -1
        assert_reference(iterator.get_pixbuf(), png)


@pytest.mark.parametrize("chunk", [1, 4096, 1 << 20], ids=["1B", "4KB", "1MB"])
@pytest.mark.parametrize("raster, png", corpus_params())
def test_the_loader_fed_in_chunks_gives_the_reference_pixels(raster, png, chunk):
    # Named by type for single bytes, so that they reach the loader one by
    # one; found by the signature otherwise.
    feed = Feed("ras" if chunk == 1 else None)
    assert feed.feed(raster.read_bytes(), chunk) is None
    pixbuf = feed.loader.get_pixbuf()
    assert_reference(pixbuf, png)
    assert feed.prepared == 1
    assert feed.updated_rows == set(range(pixbuf.get_height()))
    assert feed.loader.get_format().get_name() == "ras"


# (file, sunras::depth, sunras::type, sunras::compression, has alpha), as the
# corpus's README describes the files; the alpha by the pad-lane rule.
KNOWN_FILES = [
    ("sunrast-samples/32bpp.ras", "32", "1", "none", False),
    ("sunrast-samples/4bpp.ras", "4", "1", "none", False),
    ("sunrast-samples/gray.ras", "8", "1", "none", False),
    ("sunrast-samples/lena-1bit-rle.sun", "1", "2", "rle", False),
    ("sunrast-samples/lena-8bit-rle.sun", "8", "2", "rle", False),
    ("sunrast-samples/lena-24bit-raw.sun", "24", "1", "none", False),
    ("zigimg-fixtures/sample-rgb24.ras", "24", "3", "none", False),
    ("zigimg-fixtures/sample-xrgb32.ras", "32", "3", "none", True),
]


@pytest.mark.parametrize("name, depth, type_, compression, alpha", KNOWN_FILES,
                         ids=[case[0] for case in KNOWN_FILES])
def test_pixbuf_options_describe_the_file(name, depth, type_, compression, alpha):
    folder = corpus_dir()
    if folder is None:
        pytest.skip("no corpus")
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(folder / name))
    options = {"sunras::depth": depth, "sunras::type": type_, "sunras::compression": compression}
    if name.endswith("32bpp.ras"):
        # Its last byte holds one value and its first varies: both layouts
        # fit, and the pixbuf says which was taken (as sunras decode warns).
        options["sunras::pad"] = pixbuf.get_option("sunras::pad")
        assert "ambiguous" in options["sunras::pad"] and "taken as pad last" in options["sunras::pad"]
    assert pixbuf.get_options() == options
    assert pixbuf.get_has_alpha() == alpha


@pytest.mark.parametrize("raster, png", corpus_params())
def test_a_smaller_size_asked_for_is_the_area_average_of_the_picture(raster, png):
    # The whole picture (the reference's pixels, above), averaged.
    whole = GdkPixbuf.Pixbuf.new_from_file(str(raster))
    width, height = whole.get_width(), whole.get_height()
    wanted_w, wanted_h = max(width // 3, 1), max(height * 2 // 9, 1)
    expected = area_average(pixbuf_array(whole), wanted_w, wanted_h)
    scaled = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(raster), wanted_w, wanted_h, False)
    assert (scaled.get_width(), scaled.get_height()) == (wanted_w, wanted_h)
    np.testing.assert_array_equal(pixbuf_array(scaled), expected)
    assert whole.get_options().items() <= scaled.get_options().items()

    feed = Feed()
    feed.loader.set_size(wanted_w, wanted_h)
    assert feed.feed(raster.read_bytes(), 65536) is None
    assert feed.prepared == 1 and feed.updated_rows == set(range(wanted_h))
    assert feed.sizes == [(width, height)]
    np.testing.assert_array_equal(pixbuf_array(feed.loader.get_pixbuf()), expected)


@pytest.mark.parametrize("raster, png", corpus_params())
def test_a_larger_size_asked_for_is_the_picture_scaled_once(raster, png):
    whole = GdkPixbuf.Pixbuf.new_from_file(str(raster))
    wanted_w, wanted_h = whole.get_width() * 2, max(whole.get_height() // 2, 1)
    expected = pixbuf_array(whole.scale_simple(wanted_w, wanted_h, GdkPixbuf.InterpType.BILINEAR))
    scaled = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(raster), wanted_w, wanted_h, False)
    np.testing.assert_array_equal(pixbuf_array(scaled), expected)


@pytest.mark.parametrize("raster, png", corpus_params())
def test_file_info_reads_the_header_only(raster, png):
    fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(str(raster))
    reference = reference_rgb(png)
    assert fmt.get_name() == "ras"
    assert (height, width) == reference.shape[:2]


def test_new_from_stream_and_resource_paths_use_the_loader():
    from gi.repository import Gio
    folder = corpus_dir()
    if folder is None:
        pytest.skip("no corpus")
    raster = folder / "sunrast-samples/lena-8bit-rle.sun"
    stream = Gio.MemoryInputStream.new_from_bytes(
        __import__("gi.repository.GLib", fromlist=["Bytes"]).Bytes.new(raster.read_bytes()))
    pixbuf = GdkPixbuf.Pixbuf.new_from_stream(stream, None)
    assert_reference(pixbuf, raster.with_suffix(".png"))


def test_without_a_temporary_folder_the_bytes_are_kept_in_memory(tmp_path):
    # No O_TMPFILE file can be made in a folder that is not there: the
    # loader keeps fed bytes, and saves, in a memfd instead.
    folder = corpus_dir()
    if folder is None:
        pytest.skip("no corpus")
    raster = folder / "sunrast-samples/lena-8bit-rle.sun"
    script = (
        "import sys; sys.path.insert(0, sys.argv[1]);"
        "from conftest import Feed, GdkPixbuf, pixbuf_array, reference_rgb;"
        "import numpy as np; from pathlib import Path;"
        "raster = Path(sys.argv[2]); feed = Feed('ras');"
        "assert feed.feed(raster.read_bytes(), 4096) is None;"
        "pixbuf = feed.loader.get_pixbuf();"
        "assert (pixbuf_array(pixbuf) == reference_rgb(raster.with_suffix('.png'))).all();"
        "ok, data = pixbuf.save_to_bufferv('ras', [], []);"
        "assert ok and bytes(data[:4]) == bytes.fromhex('59a66a95')")
    environment = dict(os.environ, TMPDIR=str(tmp_path / "missing"))
    subprocess.run([sys.executable, "-c", script, str(Path(__file__).parent), str(raster)],
                   check=True, env=environment)


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
@pytest.mark.parametrize("name", ["sunrast-samples/lena-24bit-rle.sun", "sunrast-samples/32bpp.ras"])
def test_a_file_is_opened_by_its_name_once(tmp_path, name):
    # gdk-pixbuf opens the file; the loader and the filter read it through
    # that descriptor (/proc/self/fd/N), so a file renamed over the name
    # meanwhile is never read.
    folder = corpus_dir()
    if folder is None:
        pytest.skip("no corpus")
    path = str(folder / name)
    log = tmp_path / "calls.log"
    script = ("import sys; sys.path.insert(0, sys.argv[1]); from conftest import GdkPixbuf; "
              "GdkPixbuf.Pixbuf.new_from_file(sys.argv[2])")
    subprocess.run(["strace", "-f", "-qq", "-o", str(log), "-e", "trace=open,openat",
                    "/usr/bin/python3", "-c", script, str(Path(__file__).parent), path],
                   check=True)
    opened = [line.split('"')[1] for line in log.read_text().splitlines() if '"' in line]
    assert opened.count(path) == 1, opened
    assert any(n.startswith("/proc/self/fd/") for n in opened), opened

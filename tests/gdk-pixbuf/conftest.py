"""Shared pieces of the gdk-pixbuf loader's tests: gdk-pixbuf itself (with
GDK_PIXBUF_MODULE_FILE naming the loaders cache made from the built module),
the corpus, pictures as NumPy arrays, and raster files built byte by byte
(the last two from tests/support/raster_files.py, which every Python test
tree shares)."""
import os
import subprocess
import sys
from pathlib import Path

import gi
import numpy as np
import pytest

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from raster_files import (MAGIC, corpus_dir, corpus_pairs,  # noqa: E402,F401
                          corpus_params, half_black, photo, raster_bytes, row_bytes)
from area_average import area_average  # noqa: E402,F401

TOOL = os.environ.get("SUNRAS_TOOL", "")
RASTTOPNM = os.environ.get("SUNRAS_RASTTOPNM", "")


def raster_format():
    """The loader's format as gdk-pixbuf lists it; the tests need it loaded
    from the build, not from the system."""
    for fmt in GdkPixbuf.Pixbuf.get_formats():
        if fmt.get_name() == "ras":
            return fmt
    raise AssertionError("no 'ras' loader: GDK_PIXBUF_MODULE_FILE="
                         + os.environ.get("GDK_PIXBUF_MODULE_FILE", ""))


def pixbuf_array(pixbuf):
    """An (H, W, channels) copy of the pixbuf's samples."""
    height, width = pixbuf.get_height(), pixbuf.get_width()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.read_pixel_bytes().get_data()
    rows = [np.frombuffer(data, np.uint8, width * channels, y * stride) for y in range(height)]
    return np.stack(rows).reshape(height, width, channels)


def pixbuf_of(array):
    """A pixbuf holding an (H, W, 3 or 4) uint8 array."""
    height, width, channels = array.shape
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(np.ascontiguousarray(array).tobytes()),
                                           GdkPixbuf.Colorspace.RGB, channels == 4, 8, width,
                                           height, width * channels)


def reference_rgb(png):
    from PIL import Image
    return np.asarray(Image.open(png).convert("RGB"))


class Feed:
    """A PixbufLoader fed in chunks, remembering what it signalled."""

    def __init__(self, type_name="ras"):
        self.loader = (GdkPixbuf.PixbufLoader.new_with_type(type_name) if type_name
                       else GdkPixbuf.PixbufLoader())
        self.prepared = 0
        self.updated_rows = set()
        self.sizes = []
        self.loader.connect("area-prepared", self._prepared)
        self.loader.connect("area-updated", self._updated)
        self.loader.connect("size-prepared", lambda _l, w, h: self.sizes.append((w, h)))

    def _prepared(self, _loader):
        self.prepared += 1

    def _updated(self, _loader, x, y, width, height):
        self.updated_rows.update(range(y, y + height))

    def feed(self, data, chunk):
        """Writes data in chunks and closes; the GLib.Error of the load, or
        None."""
        try:
            for at in range(0, len(data), chunk):
                self.loader.write(data[at:at + chunk])
            self.loader.close()
        except GLib.Error as error:
            try:
                self.loader.close()
            except GLib.Error:
                pass
            return error
        return None


def run_tool(*args):
    result = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def few_colors(height, width, count, seed=2):
    """An RGB picture of count colors."""
    rng = np.random.default_rng(seed)
    colors = rng.integers(0, 256, (count, 3), dtype=np.uint8)
    if count == 2:
        colors = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
    return colors[rng.integers(0, count, (height, width))]

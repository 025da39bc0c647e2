"""Shared pieces of the OpenImageIO plugin's tests: the plugin found through
OIIO_LIBRARY_PATH in the build tree, OpenImageIO's programs, pictures made
here, and (from tests/support/raster_files.py, which every Python test
tree shares) the corpus and raster files built byte by byte."""
import os
import resource
import subprocess
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from peak_memory import run_measured  # noqa: E402,F401
from raster_files import (HOSTILE_FILES, MAGIC, corpus_pairs,  # noqa: E402,F401
                          corpus_params, photo, raster_bytes)

TOOL = os.environ.get("SUNRAS_TOOL", "")
RASTTOPNM = os.environ.get("SUNRAS_RASTTOPNM", "")


def run(*args, check=True, limit_mb=None):
    """An OpenImageIO program; with limit_mb, under that much address space."""
    def limit():
        if limit_mb:
            size = limit_mb << 20
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                            preexec_fn=limit, timeout=300)
    if check:
        assert result.returncode == 0, result.stdout + result.stderr
    return result


def raster_of(pixels):
    """A plain 24-bit raster file of an (H, W, 3) RGB array (stored B, G, R)."""
    height, width, _ = pixels.shape
    row = width * 3 + (width * 3) % 2
    data = np.zeros((height, row), np.uint8)
    data[:, :width * 3] = pixels[:, :, ::-1].reshape(height, width * 3)
    return raster_bytes(width, height, 24, data.tobytes())


def reference(png):
    """A reference picture as RGB samples."""
    from PIL import Image
    return np.asarray(Image.open(png).convert("RGB"))


def png_pixels(png):
    from PIL import Image
    return np.asarray(Image.open(png))

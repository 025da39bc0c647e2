"""Shared pieces of the libvips module's tests: libvips' own programs run
with VIPSHOME naming a scratch home whose module folder holds the built
module (make_vipshome.sh), the corpus, raster files built byte by byte and
pictures compared as NumPy arrays."""
import os
import struct
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

MAGIC = 0x59A66A95
TOOL = os.environ.get("SUNRAS_TOOL", "")
RASTTOPNM = os.environ.get("SUNRAS_RASTTOPNM", "")
VIPSHOME = os.environ["VIPSHOME"]


def corpus_dir():
    folder = os.environ.get("SUNRAS_CORPUS_DIR", "")
    return Path(folder) if folder and Path(folder).is_dir() else None


def corpus_files():
    """(raster file, reference PNG) pairs of the corpus."""
    folder = corpus_dir()
    if folder is None:
        return []
    return [(path, path.with_suffix(".png")) for path in sorted(folder.rglob("*"))
            if path.suffix in (".ras", ".sun") and path.with_suffix(".png").exists()]


def corpus_params():
    pairs = corpus_files()
    if not pairs:
        return [pytest.param(None, None, marks=pytest.mark.skip(reason="no corpus (../shared)"))]
    return [pytest.param(r, p, id=f"{r.parent.name}/{r.name}") for r, p in pairs]


def corpus_file(name):
    for raster, png in corpus_files():
        if raster.name == name:
            return raster, png
    pytest.skip("no corpus (../shared)")


class Run:
    """A finished process: its status, its words, and its max RSS in KB."""

    def __init__(self, returncode, stdout, stderr, max_rss):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.max_rss = max_rss


def run(*args, stdin=None):
    """A libvips program (or any) with the module's scratch home, and its
    max resident memory, as /usr/bin/time sees it (the ru_maxrss of a
    process this one starts would count this process's own pages)."""
    env = dict(os.environ, VIPSHOME=VIPSHOME)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as rss:
        process = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name,
                                  *[str(a) for a in args]], env=env, stdout=out, stderr=err,
                                 stdin=stdin if stdin is not None else subprocess.DEVNULL)
        out.seek(0)
        err.seek(0)
        return Run(process.returncode, out.read(), err.read().decode(errors="replace"),
                   int(rss.read().split()[-1]))


def vips(*args, **kwargs):
    result = run("vips", *args, **kwargs)
    assert result.returncode == 0, result.stderr
    return result


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def raster_bytes(width, height, depth, data, *, type_=1, map_type=0, color_map=b"", length=None):
    """A raster file: the header, the color map (RGB planes as given), data."""
    header = struct.pack(">8I", MAGIC, width, height, depth,
                         len(data) if length is None else length, type_, map_type, len(color_map))
    return header + color_map + data


def photo(height, width, seed=1):
    """Smooth gradients with noise: something like a photograph."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                     (x + y) * 127 // max(width + height - 2, 1)], axis=-1)
    return np.clip(base + rng.integers(-8, 9, (height, width, 3)), 0, 255).astype(np.uint8)


def header_fields(path):
    """vipsheader -a of path as a dict of its fields."""
    result = run("vipsheader", "-a", path)
    assert result.returncode == 0, result.stderr
    fields = {}
    for line in result.stdout.decode().splitlines()[1:]:
        key, _, value = line.partition(": ")
        fields[key] = value
    return fields

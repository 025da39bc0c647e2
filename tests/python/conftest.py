"""Shared pieces of the Python module's tests: the corpus, and raster files
built byte by byte (for layouts the saver does not write and for damaged
files)."""
import os
import struct
from pathlib import Path

import numpy as np
import pytest
import sunras

MAGIC = 0x59A66A95

# The package under test is the one PYTHONPATH names first (the build's),
# never a copy installed where the interpreter imports from by itself.
_PACKAGE_ROOT = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
if _PACKAGE_ROOT:
    assert Path(sunras.__file__).resolve().is_relative_to(Path(_PACKAGE_ROOT).resolve()), (
        f"sunras imported from {sunras.__file__}, not from PYTHONPATH's {_PACKAGE_ROOT}")


def corpus_dir():
    folder = os.environ.get("SUNRAS_CORPUS_DIR", "")
    return Path(folder) if folder and Path(folder).is_dir() else None


def corpus_files():
    """(raster file, reference PNG) pairs of the corpus."""
    folder = corpus_dir()
    if folder is None:
        return []
    pairs = []
    for path in sorted(folder.rglob("*")):
        if path.suffix in (".ras", ".sun") and path.with_suffix(".png").exists():
            pairs.append((path, path.with_suffix(".png")))
    return pairs


def corpus_params():
    pairs = corpus_files()
    if not pairs:
        return [pytest.param(None, None, marks=pytest.mark.skip(reason="no corpus"))]
    return [pytest.param(r, p, id=f"{r.parent.name}/{r.name}") for r, p in pairs]


def row_bytes(depth, width):
    return {1: (width + 7) // 8, 4: (width + 1) // 2, 8: width, 24: 3 * width, 32: 4 * width}[depth]


def raster_bytes(width, height, depth, data, *, type_=1, map_type=0, color_map=b""):
    """A raster file: the header, the color map (RGB planes as given), data."""
    header = struct.pack(">8I", MAGIC, width, height, depth, len(data), type_, map_type,
                         len(color_map))
    return header + color_map + data


def plain_rows(rows, depth, width):
    """Rows of packed bytes, each padded to an even length."""
    length = row_bytes(depth, width)
    out = b""
    for row in rows:
        assert len(row) == length
        out += bytes(row) + (b"\0" if length % 2 else b"")
    return out


def run_length(data):
    """A run-length stream of data: runs of 3 or more as 0x80 n v, a lone
    0x80 as 0x80 0x00, other bytes as they are."""
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 256 and data[j] == data[i]:
            j += 1
        count = j - i
        if count >= 3 or (data[i] == 0x80 and count >= 2):
            out += bytes((0x80, count - 1, data[i]))
        elif data[i] == 0x80:
            out += b"\x80\x00"
            j = i + 1
        else:
            out += bytes(data[i:j])
        i = j
    return bytes(out)


def pixels_rgb(array):
    """An (H, W, 3) view of what sunras.read gives, gray spread to three."""
    if array.ndim == 2:
        return np.stack([array] * 3, axis=-1)
    return array[:, :, :3]


@pytest.fixture
def write_file(tmp_path):
    """write_file(name, bytes) -> path of a new file in the test's folder."""
    def write(name, data):
        path = tmp_path / name
        path.write_bytes(data)
        return path
    return write

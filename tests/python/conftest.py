"""Shared pieces of the Python module's tests: the corpus, and raster files
built byte by byte (for layouts the saver does not write and for damaged
files), from tests/support/raster_files.py, which every Python test tree
shares."""
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from raster_files import (MAGIC, STRACE, corpus_dir,  # noqa: E402,F401
                          corpus_params, header, names_made, names_opened, plain_rows,
                          raster_bytes, row_bytes, run_length, strace)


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

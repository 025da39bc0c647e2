"""Shared pieces of the Python module's tests: the corpus, and raster files
built byte by byte (for layouts the saver does not write and for damaged
files), from tests/support/raster_files.py, which every Python test tree
shares."""
import os
import sys
from pathlib import Path

import numpy as np
import pytest
import sunras

# The package under test is the one PYTHONPATH names first (the build's),
# never a copy installed where the interpreter imports from by itself.
_PACKAGE_ROOT = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
if _PACKAGE_ROOT:
    assert Path(sunras.__file__).resolve().is_relative_to(Path(_PACKAGE_ROOT).resolve()), (
        f"sunras imported from {sunras.__file__}, not from PYTHONPATH's {_PACKAGE_ROOT}")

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

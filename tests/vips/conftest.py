"""Shared pieces of the libvips module's tests: libvips' own programs run
with VIPSHOME naming a scratch home whose module folder holds the built
module (make_vipshome.sh), the corpus, raster files built byte by byte and
pictures compared as NumPy arrays."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from peak_memory import run_measured  # noqa: E402
from raster_files import (MAGIC, corpus_pairs, corpus_params,  # noqa: E402,F401
                          photo, raster_bytes)

TOOL = os.environ.get("SUNRAS_TOOL", "")
RASTTOPNM = os.environ.get("SUNRAS_RASTTOPNM", "")
VIPSHOME = os.environ["VIPSHOME"]


def corpus_file(name):
    for raster, png in corpus_pairs():
        if raster.name == name:
            return raster, png
    pytest.skip(f"needs the corpus, no folder {os.environ.get('SUNRAS_CORPUS_DIR', '')}")


def run(*args, stdin=None):
    """A libvips program (or any) with the module's scratch home: its
    CompletedProcess (output as text) and its peak resident memory in MB
    (tests/support/peak_memory.py)."""
    env = dict(os.environ, VIPSHOME=VIPSHOME)
    done, peak = run_measured([str(a) for a in args], env=env,
                              stdin=stdin if stdin is not None else subprocess.DEVNULL)
    done.peak_mb = peak
    return done


def vips(*args, **kwargs):
    result = run("vips", *args, **kwargs)
    assert result.returncode == 0, result.stderr
    return result


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def header_fields(path):
    """vipsheader -a of path as a dict of its fields."""
    result = run("vipsheader", "-a", path)
    assert result.returncode == 0, result.stderr
    fields = {}
    for line in result.stdout.splitlines()[1:]:
        key, _, value = line.partition(": ")
        fields[key] = value
    return fields

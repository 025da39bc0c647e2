"""Inputs that lie, end early or fail to read, through iinfo, oiiotool and
the Python module: OpenImageIO errors that say why, never a crash, and
memory bounded whatever the header claims; writes that fail leave no file."""
import os
import subprocess
import sys

import numpy as np
import OpenImageIO as oiio
import pytest

from conftest import HOSTILE_FILES, photo, raster_of, run
from raster_files import read_error_env

# The shared list, and a file of another format named .ras.
HOSTILE = HOSTILE_FILES + [
    ("not a raster file", b"\x89PNG\r\n\x1a\n" + b"\0" * 40, "not a raster file"),
]
IDS = [case[0] for case in HOSTILE]


def crashed(result):
    return result.returncode < 0 or result.returncode >= 128


@pytest.mark.parametrize("name, data, says", HOSTILE, ids=IDS)
def test_hostile_files_are_errors_of_oiiotool(tmp_path, name, data, says):
    path = tmp_path / "hostile.ras"
    path.write_bytes(data)
    # Under 1 GB of address space: nothing of the header's size is allocated.
    result = run("oiiotool", path, "-o", tmp_path / "out.png", check=False, limit_mb=1024)
    assert result.returncode != 0 and not crashed(result), result
    assert says in result.stdout + result.stderr
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("name, data, says", HOSTILE, ids=IDS)
def test_hostile_files_are_errors_of_the_python_module(tmp_path, name, data, says):
    path = tmp_path / "hostile.ras"
    path.write_bytes(data)
    image = oiio.ImageInput.open(str(path))
    if image is None:
        assert says in oiio.geterror()
        return
    # Cut files open: their rows come, and an error for the missing ones.
    assert image.read_image("uint8") is None
    assert says in image.geterror()
    image.close()


def test_iinfo_reports_hostile_files_and_goes_on(tmp_path):
    paths = []
    for i, (_, data, _) in enumerate(HOSTILE):
        paths.append(tmp_path / f"h{i}.ras")
        paths[-1].write_bytes(data)
    good = tmp_path / "good.ras"
    good.write_bytes(raster_of(photo(5, 6)))
    result = run("iinfo", "-v", *paths, good, check=False, limit_mb=1024)
    assert not crashed(result), result
    assert "good.ras :    6 x    5, 3 channel, uint8 ras" in result.stdout


def test_a_read_error_is_an_error(tmp_path):
    if not os.environ.get("SUNRAS_READ_ERROR_SHIM"):
        pytest.skip("needs the preloaded library that fails reads")
    path = tmp_path / "p.ras"
    path.write_bytes(raster_of(photo(200, 100)))
    env = dict(os.environ, **read_error_env(path, 20000))
    result = subprocess.run(["oiiotool", str(path), "-o", str(tmp_path / "out.png")], env=env,
                            capture_output=True, text=True)
    assert result.returncode != 0 and not crashed(result)
    assert "Input/output error" in result.stdout + result.stderr
    assert not (tmp_path / "out.png").exists()


def test_a_write_past_the_file_size_limit_fails_and_leaves_nothing(tmp_path):
    png = tmp_path / "in.png"
    run("oiiotool", "--pattern", "noise", "300x200", "3", "-d", "uint8", "-o", png)
    # SIGXFSZ ignored: writes past the limit fail with EFBIG.
    script = ("import resource, signal, subprocess, sys\n"
              "resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))\n"
              "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
              "sys.exit(subprocess.run(sys.argv[1:], restore_signals=False).returncode)\n")
    out = tmp_path / "out.ras"
    result = subprocess.run([sys.executable, "-c", script, "oiiotool", str(png), "-o", str(out)],
                            capture_output=True, text=True)
    assert result.returncode != 0 and not crashed(result), result
    assert "File too large" in result.stdout + result.stderr
    assert not out.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.png"]

"""Faults an attack on the module found: 32-bit files it wrote that came
back shifted, read errors taken as the end of a file, running out of memory
reported as a format error, depths that pass the check as floats, a
complete file over 2 GiB called incomplete."""
import os
import shutil
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import sunras

from conftest import header, names_made, plain_rows, raster_bytes, run_length
from raster_files import read_error_env


def rgba_without_red(alpha):
    """A 30 x 40 RGBA picture whose red is 0 throughout: written at 32 bits,
    only the last lane (red) holds one value."""
    y, x = np.mgrid[0:30, 0:40]
    return np.stack([np.zeros_like(x), (x * 5) % 256, (y * 9) % 256, alpha(x, y)],
                    axis=-1).astype(np.uint8)


@pytest.mark.parametrize("alpha, pad, taken, exact", [
    # Alpha mostly 0 or 255, as alpha mostly is: read back as written.
    (lambda x, y: np.where((x + y) % 3 == 0, 0, 255), "auto", "alpha first", True),
    # Alpha of every level: taken as pad last, said so; pad="first" gets it back.
    (lambda x, y: (x * 7 + y) % 256, "auto", "pad last", False),
    (lambda x, y: (x * 7 + y) % 256, "first", None, True),
])
def test_rgba_without_red_comes_back_or_is_named_ambiguous(tmp_path, alpha, pad, taken, exact):
    picture = rgba_without_red(alpha)
    name = tmp_path / "rgba.ras"
    sunras.write(name, picture)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        back = sunras.read(name, pad=pad)
    said = [str(w.message) for w in caught if issubclass(w.category, sunras.AmbiguousPadWarning)]
    if taken is None:
        assert said == []
    else:
        assert len(said) == 1 and ("taken as " + taken) in said[0] and "pad=" in said[0], said
    assert (back.shape == picture.shape and (back == picture).all()) == exact


def run_python(code, env=None):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=dict(os.environ, **(env or {})), timeout=120)


@pytest.mark.skipif(not os.environ.get("SUNRAS_READ_ERROR_SHIM"),
                    reason="needs the preloaded library that fails reads")
@pytest.mark.parametrize("call, depth, type_, at", [
    ("read", 8, 1, 40), ("read", 8, 1, 3000), ("read", 24, 2, 2000), ("read", 32, 1, 5000),
    # info reads a run-length file's stream to tell whether it is complete
    ("info", 24, 2, 2000), ("info", 8, 2, 40),
    # read_palette stops at the color map: the failed read is inside it
    ("read_palette", 8, 1, 100)])
def test_a_read_error_is_an_oserror(tmp_path, call, depth, type_, at):
    width, height = 100, 50
    data = plain_rows([bytes((x * 3 + y) % 251 for x in range(width * depth // 8))
                       for y in range(height)], depth, width)
    if type_ == 2:
        data = run_length(data)
    color_map = bytes(range(256)) * 3 if call == "read_palette" else b""
    name = tmp_path / "eio.ras"
    name.write_bytes(raster_bytes(width, height, depth, data, type_=type_, map_type=1 if color_map else 0,
                                  color_map=color_map))
    result = run_python(f"""
        import errno, sunras
        try:
            sunras.{call}({str(name)!r})
            print("done")
        except BaseException as error:
            print(type(error).__name__, getattr(error, "errno", None) == errno.EIO)
        """, env=read_error_env(name, at))
    assert result.stdout.split() == ["OSError", "True"], result.stdout + result.stderr


def test_running_out_of_memory_is_memoryerror(tmp_path):
    """Reads of large (sparse) files and run-length writes, in an address
    space a little larger than the process's: each that fails raises
    MemoryError, whichever part ran out."""
    if os.environ.get("SUNRAS_SANITIZE"):
        pytest.skip("a sanitized build reserves more address space")
    result = run_python(f"""
        import os, resource, struct
        import numpy as np
        import sunras
        def header(w, h, d, kind):
            return struct.pack(">8I", 0x59A66A95, w, h, d, 0, kind, 0, 0)
        names = []
        for w, h, d, kind in [(20000, 20000, 8, 1), (12000, 12000, 24, 1), (10000, 10000, 32, 1),
                              (20000, 20000, 8, 2), (12000, 12000, 24, 2), (10000, 10000, 32, 2)]:
            name = os.path.join({str(tmp_path)!r}, "big-%d-%d.ras" % (d, kind))
            with open(name, "wb") as f:
                f.write(header(w, h, d, kind) + (b"\\x80\\x00" if kind == 2 else b""))
                f.truncate(32 + (w * d + 15) // 16 * 2 * h // (80 if kind == 2 else 1))
            names.append(name)
        arrays = [np.zeros((4000, 4000, 3), np.uint8), np.zeros((5000, 5000), np.uint8)]
        with open("/proc/self/status") as f:
            size = [int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:")][0]
        limit = size + (120 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        calls = [(lambda n=n: sunras.read(n)) for n in names]
        calls += [(lambda a=a: sunras.write(os.path.join({str(tmp_path)!r}, "o.ras"), a, rle=True))
                  for a in arrays]
        for call in calls:
            try:
                call()
                print("done")
            except BaseException as error:
                print(type(error).__name__)
        """)
    said = result.stdout.split()
    assert len(said) == 8 and set(said) <= {"MemoryError", "done"} and \
        said.count("MemoryError") >= 6, result.stdout + result.stderr


@pytest.mark.parametrize("depth", [8.0, True, "8", 8.5])
def test_a_depth_that_is_no_integer_is_refused(tmp_path, depth):
    with pytest.raises(ValueError, match="depth must be one of"):
        sunras.write(tmp_path / "x.ras", np.zeros((2, 2), np.uint8), depth=depth)
    assert not (tmp_path / "x.ras").exists()


def test_a_numpy_integer_depth_is_taken(tmp_path):
    sunras.write(tmp_path / "x.ras", np.zeros((2, 2), np.uint8), depth=np.int64(8))
    assert sunras.info(tmp_path / "x.ras").depth == 8


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
@pytest.mark.parametrize("existing", [False, True])
def test_write_makes_no_named_temporary(tmp_path, existing):
    """By construction, a signal or SIGKILL at any moment of a write leaves
    nothing beside the target: the system calls show the output made
    without a name (O_TMPFILE) and named only as it is put in place."""
    target = tmp_path / "out.ras"
    if existing:
        target.write_bytes(b"old")
    log = tmp_path / "strace.log"
    code = f"import numpy, sunras; sunras.write({str(target)!r}, numpy.zeros((64, 64), numpy.uint8))"
    result = subprocess.run(["strace", "-f", "-qq", "-o", str(log), "-e",
                             "trace=open,openat,creat,link,linkat,rename,renameat,renameat2",
                             sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    created, linked, renamed = names_made(log.read_text(errors="replace").splitlines(), tmp_path)
    assert created == [] and linked, (created, linked)
    temporaries = [n for n in linked if n != "out.ras"]
    assert temporaries == renamed and (temporaries != []) == existing, (linked, renamed)
    assert sorted(os.listdir(tmp_path)) == ["out.ras", "strace.log"]


def test_a_complete_plain_file_over_2_gib_is_complete(tmp_path):
    """Rows of an odd width without fill bytes, past what the filter's
    32-bit seek reaches (a sparse file): info says complete, and read
    refuses the file rather than give its rows shifted by the fill byte the
    filter would take."""
    name = tmp_path / "large-odd.ras"
    width, height = 40001, 53700
    with open(name, "wb") as f:
        f.write(header(width, height, 8, width * height))
        f.truncate(32 + width * height)
    info = sunras.info(name)
    assert (info.complete, info.end_row, info.missing_bytes) == (True, height, 0)
    with pytest.raises(sunras.FormatError, match="no fill byte"):
        sunras.read(name)

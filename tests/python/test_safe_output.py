"""The module's file handling on the host pipeline: an input is opened by
its name once (every later open through /proc/self/fd/N), and sunras.write
goes through the one safe output of every host (pipeline/pending_output.h):
nothing reopened by name, owner and group kept, outputs that name an open
descriptor written into it, symlink loops refused, errors naming the
caller's file. The races are shown impossible by construction, from the
system call log."""
import errno
import os
import stat
import subprocess
import sys

import numpy as np
import pytest

import sunras
from conftest import STRACE, names_opened, strace

needs_strace = pytest.mark.skipif(STRACE is None, reason="no strace")
PICTURE = (np.arange(48, dtype=np.uint8).reshape(4, 4, 3) * 5)


def traced(tmp_path, code):
    """The openat, linkat and rename calls of a Python process running code
    (with the module importable as in this process)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    lines, _ = strace([sys.executable, "-c", code], tmp_path / "calls.log", check=True, env=env,
                      cwd=tmp_path)
    return lines


@needs_strace
@pytest.mark.parametrize("call", ["read", "info", "read_palette"])
def test_an_input_is_opened_by_name_once(tmp_path, call):
    # A file renamed over the input's name meanwhile is never read.
    name = tmp_path / "in.ras"
    sunras.write(name, PICTURE[:, :, 0])
    calls = traced(tmp_path, f"import sunras; sunras.{call}({str(name)!r})")
    opened = names_opened(calls)
    assert opened.count(str(name)) == 1, opened
    descriptors = [n for n in opened if n.startswith("/proc/self/fd/")]
    assert descriptors, "the filter opens the input through its descriptor"


@needs_strace
@pytest.mark.parametrize("existing", [False, True], ids=["new", "over an old file"])
def test_write_makes_no_name_the_filter_reopens(tmp_path, existing):
    # The filter writes the temporary file through /proc/self/fd/N;
    # no temporary name in the folder is ever opened (a symlink swapped in
    # there would be followed), only linked or renamed into place.
    target = tmp_path / "out.ras"
    if existing:
        target.write_bytes(b"old")
    code = ("import numpy, sunras; "
            f"sunras.write({str(target)!r}, numpy.zeros((3, 5), numpy.uint8))")
    calls = traced(tmp_path, code)
    opened = [n for n in names_opened(calls) if n.startswith(str(tmp_path))]
    assert all(n == str(tmp_path) for n in opened), opened  # the folder, for O_TMPFILE
    assert any("O_TMPFILE" in line for line in calls)
    assert sunras.read(target).shape == (3, 5)


@pytest.mark.skipif(os.geteuid() != 0, reason="changing a file's owner needs root")
def test_write_keeps_owner_group_and_mode(tmp_path):
    # Another user's 0640 file stays theirs and keeps its mode.
    target = tmp_path / "theirs.ras"
    target.write_bytes(b"old")
    os.chown(target, 65534, 65534)
    os.chmod(target, 0o640)
    sunras.write(target, PICTURE)
    status = target.stat()
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (65534, 65534, 0o640)
    assert (sunras.read(target) == PICTURE).all()


def test_an_output_naming_an_open_descriptor_is_written_into_it(tmp_path):
    # An append-mode file given as /proc/self/fd/N keeps what it held.
    log = tmp_path / "log.txt"
    log.write_bytes(b"kept\n")
    fd = os.open(log, os.O_WRONLY | os.O_APPEND)
    try:
        sunras.write(f"/proc/self/fd/{fd}", PICTURE)
    finally:
        os.close(fd)
    data = log.read_bytes()
    assert data.startswith(b"kept\n")
    assert (sunras.read(data[5:]) == PICTURE).all()


@pytest.mark.parametrize("links", [2, 41], ids=["a loop", "a chain over 40"])
def test_a_symlink_loop_is_refused(tmp_path, links):
    # As a shell's redirection, ELOOP; the links stay as they were.
    names = [tmp_path / f"link{i}" for i in range(links)]
    for i, name in enumerate(names):
        following = names[(i + 1) % links] if links == 2 else tmp_path / f"link{i + 1}"
        os.symlink(following, name)
    if links != 2:
        os.symlink(tmp_path / "end", tmp_path / f"link{links}")
    with pytest.raises(OSError) as caught:
        sunras.write(names[0], PICTURE)
    assert caught.value.errno == errno.ELOOP
    assert caught.value.filename == str(names[0])
    assert all(name.is_symlink() for name in names)


def test_errors_name_the_callers_file_never_a_temporary(tmp_path):
    # Every failure of a write names the file the caller gave.
    folder = tmp_path / "locked"
    folder.mkdir()
    cases = [
        (tmp_path / "no-such-folder" / "x.ras", FileNotFoundError),
        (tmp_path, IsADirectoryError),
    ]
    if os.geteuid() != 0:
        os.chmod(folder, 0o500)
        cases.append((folder / "x.ras", PermissionError))
    for target, kind in cases:
        with pytest.raises(kind) as caught:
            sunras.write(target, PICTURE)
        assert caught.value.filename == str(target)
        assert ".sunras" not in str(caught.value) and "/proc/self/fd" not in str(caught.value)
    # A write that fails part way (the file size limit), and nothing left.
    code = ("import resource, numpy, sunras\n"
            "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
            f"try: sunras.write({str(tmp_path / 'big.ras')!r}, numpy.zeros((100, 100, 3), numpy.uint8) + 7)\n"
            "except OSError as e: print(e.filename, str(e))\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         check=True).stdout
    assert out.startswith(f"{tmp_path / 'big.ras'} "), out
    assert ".sunras" not in out and "/proc/self/fd" not in out
    assert sorted(p.name for p in tmp_path.iterdir()) == ["locked"]


def test_names_that_are_not_utf8_are_read_written_and_named_in_errors(tmp_path):
    # For the module, a name of any bytes (given as Python gives it,
    # surrogateescape) is a file like any other, and a failure names it as
    # given, never a UnicodeDecodeError.
    folder = os.fsdecode(bytes(tmp_path) + b"/caf\xe9")
    os.mkdir(folder)
    name = os.path.join(folder, os.fsdecode(b"\x80x.ras"))
    sunras.write(name, PICTURE)
    assert (sunras.read(name) == PICTURE).all() and sunras.info(name).width == 4
    for call, target in [
        (lambda t: sunras.read(t), os.path.join(folder, os.fsdecode(b"missing\xff.ras"))),
        (lambda t: sunras.write(t, PICTURE), os.path.join(folder, os.fsdecode(b"no\xff"), "x.ras")),
        (lambda t: sunras.write(t, PICTURE), folder),
    ]:
        with pytest.raises(OSError) as caught:
            call(target)
        assert caught.value.filename == target

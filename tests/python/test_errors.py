"""Errors: files that cannot be opened, that are not raster files, that end
early; arrays and options write refuses; outputs replaced safely."""
import os
import stat
import subprocess
import sys
import threading

import numpy as np
import pytest

import sunras

from conftest import plain_rows, raster_bytes, run_length

StatusReadFailed = -7
StatusInvalidFormat = -9
StatusWriteFailed = -5


def test_missing_file_and_folder(tmp_path):
    for call in (sunras.read, sunras.info, sunras.read_palette):
        with pytest.raises(FileNotFoundError) as caught:
            call(tmp_path / "missing.ras")
        assert caught.value.filename == str(tmp_path / "missing.ras")
        assert caught.value.status is None
        with pytest.raises(IsADirectoryError):
            call(tmp_path)


def test_names_that_are_not_utf8(tmp_path):
    # write takes a name as bytes; the readers take bytes as the file's
    # content, and such a name as os.fsdecode gives it.
    name = os.path.join(os.fsencode(tmp_path), b"\xff-gray.ras")
    sunras.write(name, np.zeros((2, 3), np.uint8))
    assert sunras.read(os.fsdecode(name)).shape == (2, 3)
    assert sunras.info(os.fsdecode(name)).width == 3
    missing = os.path.join(os.fsencode(tmp_path), b"\xfe.ras")
    with pytest.raises(FileNotFoundError) as caught:
        sunras.read(os.fsdecode(missing))
    assert caught.value.filename == os.fsdecode(missing)


def test_null_byte_in_a_name_is_refused(write_file):
    path = write_file("x.ras", raster_bytes(1, 1, 8, b"\0\0"))
    for call in (sunras.read, sunras.info, sunras.read_palette):
        with pytest.raises(ValueError, match="null byte"):
            call(str(path) + "\0.png")
    with pytest.raises(ValueError, match="null byte"):
        sunras.write(str(path) + "\0.png", np.zeros((1, 1), np.uint8))


def test_fifo_is_refused_without_blocking(tmp_path):
    fifo = tmp_path / "fifo.ras"
    os.mkfifo(fifo)
    with pytest.raises(sunras.FormatError, match="not a regular file"):
        sunras.read(fifo)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(write_file):
    path = write_file("x.ras", raster_bytes(1, 1, 8, b"\0\0"))
    path.chmod(0)
    with pytest.raises(PermissionError):
        sunras.read(path)


# (what, file bytes, message, filter status)
NOT_READABLE = [
    ("empty", b"", "shorter than a raster header", StatusReadFailed),
    ("no magic", b"GIF89a" + bytes(40), "no raster magic", StatusInvalidFormat),
    ("short header", raster_bytes(4, 4, 8, b"")[:31], "too short", StatusReadFailed),
    ("depth 16", raster_bytes(2, 2, 16, bytes(8)), "depth 16", None),
    ("depth 7", raster_bytes(2, 2, 7, bytes(8)), "depth 7", None),
    ("no columns", raster_bytes(0, 5, 24, b""), "0 x 5 pixels: a picture has at least one", None),
    ("no rows", raster_bytes(5, 0, 24, b""), "5 x 0 pixels", None),
    ("huge claim", raster_bytes(65535, 65535, 32, bytes(16)), "far more than", None),
    ("map cut short", raster_bytes(2, 2, 8, b"", map_type=1, color_map=bytes(768))[:100],
     "cannot load", StatusReadFailed),
]


@pytest.mark.parametrize("data, message, status",
                         [pytest.param(*case[1:], id=case[0]) for case in NOT_READABLE])
def test_files_the_filter_cannot_read(write_file, data, message, status):
    path = write_file("x.ras", data)
    with pytest.raises(sunras.FormatError, match=message) as caught:
        sunras.read(path)
    assert isinstance(caught.value, ValueError)
    if status is not None:
        assert caught.value.status == status
    assert str(path) in str(caught.value)


WIDTH, HEIGHT = 5, 6  # 15 bytes a 24-bit row, 16 with the fill byte


def colors():
    return np.arange(HEIGHT * WIDTH * 3, dtype=np.uint8).reshape(HEIGHT, WIDTH, 3) + 1


def bgr_data():
    return plain_rows([bytes(line[:, ::-1].reshape(-1)) for line in colors()], 24, WIDTH)


# (what, file bytes, row the data ends in (from 1), missing bytes)
INCOMPLETE = [
    ("plain, mid-row", raster_bytes(WIDTH, HEIGHT, 24, bgr_data()[:16 * 3 + 5]), 4, 16 * 3 - 5),
    ("plain, no rows", raster_bytes(WIDTH, HEIGHT, 24, b""), 0, 16 * HEIGHT),
    ("run-length", raster_bytes(WIDTH, HEIGHT, 24, run_length(bgr_data()[:16 * 2]), type_=2),
     2, 16 * 4),
]


@pytest.mark.parametrize("data, end_row, missing",
                         [pytest.param(*case[1:], id=case[0]) for case in INCOMPLETE])
def test_incomplete_files(write_file, data, end_row, missing):
    path = write_file("x.ras", data)
    info = sunras.info(path)
    assert (info.complete, info.end_row, info.missing_bytes) == (False, end_row, missing)
    with pytest.raises(sunras.IncompleteFileError,
                       match=f"pixel data ends in row {end_row} of {HEIGHT}, "
                             f"{missing} bytes missing") as caught:
        sunras.read(path)
    error = caught.value
    assert isinstance(error, OSError) and error.filename == str(path)
    assert (error.end_row, error.height, error.missing_bytes) == (end_row, HEIGHT, missing)
    assert error.pixels.shape == (HEIGHT, WIDTH, 3)
    whole_rows = (16 * HEIGHT - missing) // 16
    np.testing.assert_array_equal(error.pixels[:whole_rows], colors()[:whole_rows])
    assert not error.pixels[end_row:].any()
    if whole_rows < end_row:  # the row cut short: its whole pixels, then zeros
        row = error.pixels[whole_rows]
        present = 16 * HEIGHT - missing - 16 * whole_rows
        np.testing.assert_array_equal(row[:present // 3], colors()[whole_rows][:present // 3])
        assert not row[-(-present // 3):].any()


def test_incomplete_indexed_file_carries_its_palette(write_file):
    palette = bytes(range(0, 30, 10)) * 3  # three entries, planes of 3 bytes
    path = write_file("x.ras", raster_bytes(4, 4, 8, bytes([1, 2, 0, 1]) * 2, map_type=1,
                                            color_map=palette))
    with pytest.raises(sunras.IncompleteFileError) as caught:
        sunras.read(path, mode="index")
    assert caught.value.palette.shape == (3, 3)
    np.testing.assert_array_equal(caught.value.pixels[:2], [[1, 2, 0, 1]] * 2)


def test_trailing_bytes_are_counted_not_refused(write_file):
    path = write_file("x.ras", raster_bytes(WIDTH, HEIGHT, 24, bgr_data() + bytes(10)))
    info = sunras.info(path)
    assert info.complete and info.trailing_bytes == 10
    np.testing.assert_array_equal(sunras.read(path), colors())


# (what, array, options, exception, message)
REFUSED_WRITES = [
    ("float samples", np.zeros((2, 2), np.float32), {}, ValueError, "astype"),
    ("16-bit samples", np.zeros((2, 2), np.uint16), {}, ValueError, "uint16"),
    ("five channels", np.zeros((2, 2, 5), np.uint8), {}, ValueError, "shape"),
    ("one dimension", np.zeros(4, np.uint8), {}, ValueError, "shape"),
    ("no pixels", np.zeros((0, 3), np.uint8), {}, ValueError, "no pixels"),
    ("too wide", np.zeros((1, 65536), np.uint8), {}, ValueError, "65535"),
    ("depth 16", np.zeros((2, 2), np.uint8), {"depth": 16}, ValueError, "depth must be"),
    ("palette of 4 columns", np.zeros((2, 2), np.uint8), {"palette": np.zeros((2, 4), np.uint8)},
     ValueError, "palette is"),
    ("palette of 257", np.zeros((2, 2), np.uint8), {"palette": np.zeros((257, 3), np.uint8)},
     ValueError, "palette is"),
    ("palette value 256", np.zeros((2, 2), np.uint8), {"palette": [[0, 0, 256]]},
     ValueError, "0 to 255"),
    ("index past the palette", np.full((2, 2), 3, np.uint8), {"palette": [[0, 0, 0]] * 3},
     ValueError, "index 3 is past the palette's 3 entries"),
    ("palette with colors", np.zeros((2, 2, 3), np.uint8), {"palette": [[0, 0, 0]]},
     ValueError, "palette goes with"),
    ("300 colors at depth 8",
     np.arange(300 * 3, dtype=np.uint16).reshape(1, 300, 3).astype(np.uint8) * 0 +
     np.stack([np.arange(300) % 256, np.arange(300) // 256, np.zeros(300)], -1)
     .astype(np.uint8)[None], {"depth": 8}, sunras.ConversionError,
     "the picture has more than 256 colors and depth 8 holds 256: use depth=24 or more"),
    ("alpha at depth 24", np.full((2, 2, 4), 7, np.uint8), {"depth": 24}, sunras.ConversionError,
     "use depth=32"),
]


@pytest.mark.parametrize("array, options, exception, message",
                         [pytest.param(*case[1:], id=case[0]) for case in REFUSED_WRITES])
def test_refused_writes_leave_nothing(tmp_path, array, options, exception, message):
    with pytest.raises(exception, match=message.replace("(", r"\(")):
        sunras.write(tmp_path / "x.ras", array, **options)
    assert list(tmp_path.iterdir()) == []


def test_conversion_error_names_the_users_file(tmp_path):
    with pytest.raises(sunras.ConversionError) as caught:
        sunras.write(tmp_path / "x.ras", np.full((2, 2, 4), 7, np.uint8), depth=8)
    assert caught.value.filename == str(tmp_path / "x.ras")
    assert isinstance(caught.value, ValueError)


def gray():
    return np.arange(12, dtype=np.uint8).reshape(3, 4)


def test_existing_output_keeps_its_mode_and_a_failed_write_keeps_it(tmp_path):
    path = tmp_path / "x.ras"
    path.write_bytes(b"old")
    path.chmod(0o640)
    sunras.write(path, gray())
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    before = path.read_bytes()
    with pytest.raises(sunras.ConversionError):
        sunras.write(path, np.full((2, 2, 4), 7, np.uint8), depth=8)
    assert path.read_bytes() == before and sorted(p.name for p in tmp_path.iterdir()) == ["x.ras"]


def test_new_output_takes_the_umask(tmp_path):
    old = os.umask(0o027)
    try:
        sunras.write(tmp_path / "x.ras", gray())
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "x.ras").stat().st_mode) == 0o640


def test_symlink_output_replaces_its_target(tmp_path):
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "x.ras"
    target.write_bytes(b"old")
    link = tmp_path / "link.ras"
    link.symlink_to(target)
    sunras.write(link, gray())
    assert link.is_symlink()
    np.testing.assert_array_equal(sunras.read(target), gray())


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes every file")
def test_read_only_output_is_refused(tmp_path):
    path = tmp_path / "x.ras"
    path.write_bytes(b"old")
    path.chmod(0o444)
    with pytest.raises(PermissionError):
        sunras.write(path, gray())
    assert path.read_bytes() == b"old"


def test_output_in_a_missing_folder(tmp_path):
    with pytest.raises(FileNotFoundError):
        sunras.write(tmp_path / "no" / "x.ras", gray())


def test_write_errors_are_reported(tmp_path):
    # A file size limit makes the filter's writes fail part way.
    script = f"""
import resource, signal, numpy, sunras
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    sunras.write({str(tmp_path / "x.ras")!r}, numpy.zeros((64, 64, 3), numpy.uint8))
except sunras.SaveError as error:
    print(error.status, error.filename)
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.stdout.split() == [str(StatusWriteFailed), str(tmp_path / "x.ras")], result.stderr
    assert list(tmp_path.iterdir()) == []


def test_pipe_output_is_written_into(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    sunras.write(fifo, gray())  # waits for the reader, as a shell's redirection does
    reader.join(30)
    sunras.write(tmp_path / "x.ras", gray())
    assert received == [(tmp_path / "x.ras").read_bytes()]
    assert stat.S_ISFIFO(fifo.stat().st_mode)


@pytest.mark.parametrize("extension", ["none", "broken"])
def test_package_folder_without_a_working_extension(tmp_path, extension):
    """A package folder whose extension was never built (a build tree only
    configured, a copy of python/sunras) says how to build or install it; one
    whose extension is there but does not load keeps the system's reason."""
    package = tmp_path / "sunras"
    package.mkdir()
    source = os.path.dirname(sunras.__file__)
    for name in os.listdir(source):
        if name.endswith(".py"):
            with open(os.path.join(source, name), "rb") as f:
                (package / name).write_bytes(f.read())
    if extension == "broken":
        (package / os.path.basename(sunras._sunras.__file__)).write_bytes(b"not a shared object")
    result = subprocess.run([sys.executable, "-c", "import sunras"], cwd=tmp_path,
                            env=dict(os.environ, PYTHONPATH=str(tmp_path)), capture_output=True,
                            text=True)
    last = result.stderr.strip().splitlines()[-1]
    assert result.returncode == 1 and last.startswith("ImportError: "), result.stderr
    if extension == "none":
        assert "its extension is not built there" in last and "pip install ." in last, last
        assert "circular import" not in result.stderr
    else:
        assert "invalid ELF header" in last or "file too short" in last, last

"""Bytes that came from memory reach the filter as a memory file of the
stand-in kernel: the system calls of a read of bytes, a bytearray, a NumPy
buffer or a BytesIO make no private file and write none of the bytes
(strace), where a save to a BytesIO, the control, does make one. The
reads give what a read of the file by name gives, and leave a file object
where a read of those bytes would."""
import io
import os
import subprocess
import sys

import numpy as np
import pytest
import sunras
from conftest import raster_bytes, run_length
from raster_files import PRIVATE_FILE_CALLS, STRACE, private_file_calls, strace

WIDTH, HEIGHT = 512, 384


def photo(seed=7):
    return np.random.default_rng(seed).integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)


def plain_file():
    return raster_bytes(WIDTH, HEIGHT, 24, photo()[:, :, ::-1].tobytes())


# Each source as the code that makes it from `data` in a fresh process.
SOURCES = {
    "bytes": "data",
    "bytearray": "bytearray(data)",
    "memoryview": "memoryview(data)[0:]",
    "numpy": "numpy.frombuffer(data, numpy.uint8)",
    "BytesIO": "io.BytesIO(data)",
}


@pytest.mark.skipif(STRACE is None, reason="needs strace")
@pytest.mark.parametrize("call", ["read", "info", "read_palette"])
@pytest.mark.parametrize("source", SOURCES)
def test_bytes_from_memory_make_no_private_file(tmp_path, source, call):
    path = tmp_path / "photo.ras"
    path.write_bytes(plain_file())
    code = (f"import io, sys, numpy, sunras; data = open(sys.argv[1], 'rb').read(); "
            f"sunras.{call}({SOURCES[source]})")
    lines, result = strace([sys.executable, "-c", code, path], tmp_path / "calls.log",
                           PRIVATE_FILE_CALLS, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert private_file_calls(lines, 4096) == []


@pytest.mark.skipif(STRACE is None, reason="needs strace")
def test_a_save_to_a_file_object_shows_its_private_file(tmp_path):
    """The control: the log shows a private file where there is one."""
    code = ("import io, numpy, sunras; "
            "sunras.write(io.BytesIO(), numpy.zeros((256, 256, 3), numpy.uint8) + 9)")
    lines, result = strace([sys.executable, "-c", code], tmp_path / "calls.log",
                           PRIVATE_FILE_CALLS, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert private_file_calls(lines, 4096) != []


@pytest.mark.parametrize("rle", [False, True])
def test_every_source_reads_as_the_file_by_name(tmp_path, rle):
    path = tmp_path / "photo.ras"
    sunras.write(path, photo(), rle=rle)
    data = path.read_bytes()
    by_name = sunras.read(path)
    info = sunras.info(path)
    read_pipe, write_pipe = os.pipe()
    writer = subprocess.Popen(["cat", str(path)], stdout=write_pipe)
    os.close(write_pipe)
    with os.fdopen(read_pipe, "rb") as pipe:
        from_pipe = sunras.read(pipe)
    writer.wait()
    for name, source in [("bytes", data), ("bytearray", bytearray(data)),
                         ("numpy", np.frombuffer(data, np.uint8)), ("BytesIO", io.BytesIO(data)),
                         ("pipe", None)]:
        pixels = from_pipe if source is None else sunras.read(source)
        assert np.array_equal(pixels, by_name), name
        if source is not None:
            assert sunras.info(io.BytesIO(data) if name == "BytesIO" else source) == info, name


def test_a_bytes_io_is_left_past_the_bytes_a_read_takes():
    """A read of a BytesIO takes no more than the header's rows can reach
    (here the plain rows and 64 KB), as a read of a stream would, and
    leaves the rest to the caller; it reads from the position it is at."""
    data = plain_file()
    after = b"x" * 200000
    fp = io.BytesIO(b"skip" + data + after)
    fp.seek(4)
    pixels = sunras.read(fp)
    assert np.array_equal(pixels, photo())
    assert fp.tell() == 4 + len(data) + 65536
    assert fp.read() == after[65536:]


def test_cut_and_refused_bytes_from_memory():
    data = plain_file()
    cut = data[:32 + 3 * WIDTH * 100 + 5]
    with pytest.raises(sunras.IncompleteFileError) as caught:
        sunras.read(cut)
    assert caught.value.end_row == 101
    assert np.array_equal(caught.value.pixels[:100], photo()[:100])
    with pytest.raises(sunras.FormatError, match="no raster magic"):
        sunras.read(io.BytesIO(b"\0" * 64))
    with pytest.raises(sunras.FormatError, match="shorter than a raster header"):
        sunras.read(data[:20])
    # A run-length stream that ends inside a run: the rows there are.
    stream = raster_bytes(8, 4, 8, run_length(bytes(range(8)) * 2)[:12], type_=2)
    assert sunras.info(stream).complete is False

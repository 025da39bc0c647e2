"""What the readers read from besides file names (bytes, bytearray,
memoryview, buffers, BytesIO, open files at and past their start, pipes),
decoding into the caller's array (out=), and writing to file objects."""
import io
import os
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import sunras
import sunras.pillow  # noqa: F401
from conftest import corpus_dir, header, plain_rows, raster_bytes, run_length
from raster_files import fed_pipe

# Small files of each kind the readers tell apart, made byte by byte.
GRAY_MAP = bytes(range(0, 256, 64)) * 3
FILES = {
    "8-bit gray map": raster_bytes(4, 3, 8, plain_rows([[0, 1, 2, 3]] * 3, 8, 4), map_type=1,
                                   color_map=GRAY_MAP),
    "8-bit color map, run-length": raster_bytes(
        5, 2, 8, run_length(bytes(plain_rows([[0, 1, 1, 1, 2]] * 2, 8, 5))), type_=2,
        map_type=1, color_map=bytes([0, 255, 9, 1, 2, 10, 3, 4, 11])),
    "24-bit": raster_bytes(2, 2, 24, bytes(range(12))),
    "32-bit pad varies": raster_bytes(2, 1, 32, bytes([9, 1, 2, 3, 200, 4, 5, 6])),
    "1-bit": raster_bytes(9, 2, 1, plain_rows([[0b10100000, 0x80]] * 2, 1, 9)),
}


def pipe_of(data):
    """A file object reading from a pipe that a thread fills with data."""
    return os.fdopen(fed_pipe(data), "rb")


def opened_past_start(path):
    """An open file whose raster file begins after 7 other bytes."""
    mixed = path.with_suffix(".mixed")
    mixed.write_bytes(b"leading" + path.read_bytes())
    fp = open(mixed, "rb")
    fp.read(7)
    return fp


# name -> make(path of the file, its bytes) -> source (a file object is
# closed after use).
SOURCES = {
    "str": lambda path, data: str(path),
    "Path": lambda path, data: path,
    "bytes": lambda path, data: data,
    "bytearray": lambda path, data: bytearray(data),
    "memoryview": lambda path, data: memoryview(data),
    "numpy buffer": lambda path, data: np.frombuffer(data, np.uint8),
    "BytesIO": lambda path, data: io.BytesIO(data),
    "open file": lambda path, data: open(path, "rb"),
    "open file past its start": lambda path, data: opened_past_start(path),
    "unbuffered file": lambda path, data: open(path, "rb", buffering=0),
    "pipe": lambda path, data: pipe_of(data),
}


def read_with(reader, path, data, source_kind, **options):
    source = SOURCES[source_kind](path, data)
    try:
        return reader(source, **options)
    finally:
        if hasattr(source, "close"):
            source.close()


def same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return a is None and b is None or np.array_equal(a, b)
    return a == b


@pytest.mark.parametrize("source_kind", SOURCES)
@pytest.mark.parametrize("file", FILES)
def test_every_reader_reads_every_source_as_the_file(write_file, file, source_kind):
    data = FILES[file]
    path = write_file("x.ras", data)
    readers = [
        ("info", sunras.info, {}),
        ("read", sunras.read, {}),
        ("read pad first", sunras.read, {"pad": "first"}),
        ("read_palette", sunras.read_palette, {}),
    ]
    if sunras.info(path).depth <= 8:
        readers.append(("read index", sunras.read, {"mode": "index"}))
        readers.append(("read_image index",
                        lambda s, **o: tuple(vars(sunras.read_image(s, mode="index")).values()),
                        {}))
    for label, reader, options in readers:
        expected = reader(path, **options)
        got = read_with(reader, path, data, source_kind, **options)
        if isinstance(expected, tuple):
            assert all(same(e, g) for e, g in zip(expected, got)), label
        else:
            assert same(expected, got), label


def corpus_file(name):
    folder = corpus_dir()
    if folder is None or not list(folder.rglob(name)):
        pytest.skip("no corpus")
    return next(folder.rglob(name))


@pytest.mark.parametrize("source_kind", ["bytes", "BytesIO", "pipe"])
@pytest.mark.parametrize("name", ["lena-8bit-rle.sun", "sample-xrgb32.ras",
                                  "sample-24bit-bgr-rle.ras"])
def test_corpus_files_from_memory_and_pipes(name, source_kind):
    path = corpus_file(name)
    data = path.read_bytes()
    np.testing.assert_array_equal(read_with(sunras.read, path, data, source_kind),
                                  sunras.read(path))
    assert read_with(sunras.info, path, data, source_kind) == sunras.info(path)


def test_incomplete_bytes_carry_pixels_and_no_name(write_file):
    data = FILES["24-bit"][:-5]
    with pytest.raises(sunras.IncompleteFileError) as caught:
        sunras.read(data)
    assert caught.value.filename is None and caught.value.end_row == 2
    assert caught.value.pixels.shape == (2, 2, 3)
    path = write_file("cut.ras", data)
    with open(path, "rb") as fp, pytest.raises(sunras.IncompleteFileError) as named:
        sunras.read(fp)
    assert named.value.filename == str(path)
    assert not sunras.info(io.BytesIO(data)).complete


# Bytes that are no raster file the readers take: whether info refuses
# them too (it describes a header that claims more than the file holds).
REFUSED = {
    "empty": (b"", True),
    "not raster": (b"P6\n1 1\n255\n\0\0\0", True),
    "header cut short": (header(1, 1, 8)[:16], True),
    "claims 65535 x 65535": (raster_bytes(65535, 65535, 32, b"\0" * 64), False),
    "no pixels": (raster_bytes(0, 5, 8, b""), False),
}


@pytest.mark.parametrize("source_kind", ["bytes", "BytesIO", "pipe"])
@pytest.mark.parametrize("case", REFUSED)
def test_refused_inputs(tmp_path, case, source_kind):
    data, by_info = REFUSED[case]
    for reader in (sunras.read, sunras.info) if by_info else (sunras.read,):
        with pytest.raises(sunras.FormatError) as caught:
            read_with(reader, tmp_path / "unused", data, source_kind)
        assert caught.value.filename is None
    if not by_info:
        path = tmp_path / "x.ras"
        path.write_bytes(data)
        assert read_with(sunras.info, path, data, source_kind) == sunras.info(path)


class EndlessStream(io.RawIOBase):
    """A raster header, then zeros without end; counts what was read."""

    def __init__(self, header):
        self.header = header
        self.given = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = len(buffer)
        start = self.given
        head = self.header[start:start + n]
        buffer[:len(head)] = head
        buffer[len(head):n] = bytes(n - len(head))
        self.given += n
        return n


@pytest.mark.parametrize("type_", [1, 2], ids=["plain", "run-length"])
def test_a_stream_is_read_no_further_than_its_rows_reach(type_):
    stream = EndlessStream(header(100, 10, 8, type_=type_))
    info = sunras.info(io.BufferedReader(stream))
    assert (info.width, info.height) == (100, 10)
    rows = 100 * 10 * (2 if type_ == 2 else 1) + (2 * 100 + 3 if type_ == 2 else 0)
    # The header, the rows at their longest, a margin of 64 KB to count
    # trailing bytes, and what one read may take past it.
    assert stream.given <= 32 + rows + 65536 + 2 * (1 << 20)
    assert info.trailing_bytes <= rows + 65536


def test_sources_that_are_none(tmp_path):
    for source in (12, None, object(), 1.5):
        with pytest.raises(TypeError, match="file name, bytes or a binary file object"):
            sunras.read(source)
    with pytest.raises(TypeError, match="'rb'"):
        sunras.read(io.StringIO("Y\u00a6j\u0095"))
    strided = memoryview(FILES["24-bit"] * 2)[::2]
    with pytest.raises(ValueError, match="contiguous"):
        sunras.read(strided)


def test_out_is_filled_and_reused(write_file):
    paths = []
    for i in range(3):
        pixels = np.random.default_rng(i).integers(0, 256, (5, 7, 3), np.uint8)
        path = write_file(f"p{i}.ras", b"")
        sunras.write(path, pixels, rle=bool(i % 2))
        paths.append((path, pixels))
    out = np.zeros((5, 7, 3), np.uint8)
    for path, pixels in paths:
        for source in (path, path.read_bytes()):
            result = sunras.read(source, out=out)
            assert result is out
            np.testing.assert_array_equal(out, pixels)
    # A view into a larger array, not contiguous: filled all the same.
    larger = np.zeros((5, 9, 3), np.uint8)
    view = larger[:, 1:8]
    assert sunras.read(paths[0][0], out=view) is view
    np.testing.assert_array_equal(larger[:, 1:8], paths[0][1])
    assert not larger[:, 0].any() and not larger[:, 8].any()
    gray = write_file("g.ras", FILES["8-bit gray map"])
    indexes = np.zeros((3, 4), np.uint8)
    assert sunras.read_image(gray, mode="index", out=indexes).pixels is indexes
    np.testing.assert_array_equal(indexes, sunras.read(gray, mode="index"))


def test_out_of_an_incomplete_file_is_the_error_s_pixels():
    out = np.full((2, 2, 3), 77, np.uint8)
    with pytest.raises(sunras.IncompleteFileError) as caught:
        sunras.read(FILES["24-bit"][:-5], out=out)
    assert caught.value.pixels is out and (out[1, 1] == 0).all()


# out arrays refused, and the words that say why.
WRONG_OUT = {
    "shape": (np.zeros((2, 3, 3), np.uint8), ValueError, r"shape \(2, 3, 3\).*\(2, 2, 3\)"),
    "gray shape for color": (np.zeros((2, 2), np.uint8), ValueError, "shape"),
    "dtype": (np.zeros((2, 2, 3), np.uint16), ValueError, "uint16"),
    "float": (np.zeros((2, 2, 3), np.float32), ValueError, "float32"),
    "read-only": (np.zeros((2, 2, 3), np.uint8), ValueError, "read-only"),
    "not an array": (bytearray(12), TypeError, "numpy.ndarray"),
}


@pytest.mark.parametrize("case", WRONG_OUT)
def test_wrong_out_is_refused(case):
    out, error, words = WRONG_OUT[case]
    if case == "read-only":
        out.flags.writeable = False
    before = bytes(out) if not isinstance(out, np.ndarray) else out.tobytes()
    with pytest.raises(error, match=words):
        sunras.read(FILES["24-bit"], out=out)
    after = bytes(out) if not isinstance(out, np.ndarray) else out.tobytes()
    assert before == after


# Pictures written to file objects, read back.
PICTURES = {
    "gray": (np.arange(12, dtype=np.uint8).reshape(3, 4), {}),
    "rgb run-length": (np.arange(36, dtype=np.uint8).reshape(3, 4, 3), {"rle": True}),
    "rgba": (np.arange(48, dtype=np.uint8).reshape(3, 4, 4), {}),
    "palette": (np.array([[0, 1], [2, 1]], np.uint8),
                {"palette": np.array([[255, 0, 0], [0, 255, 0], [0, 0, 255]], np.uint8)}),
}


@pytest.mark.parametrize("picture", PICTURES)
def test_write_to_a_file_object_then_read_back(tmp_path, picture):
    array, options = PICTURES[picture]
    sunras.write(tmp_path / "named.ras", array, **options)
    expected = (tmp_path / "named.ras").read_bytes()

    buffer = io.BytesIO(b"before:")
    buffer.seek(0, io.SEEK_END)
    sunras.write(buffer, array, **options)
    assert buffer.getvalue() == b"before:" + expected
    with open(tmp_path / "opened.ras", "wb") as fp:
        sunras.write(fp, array, **options)
    assert (tmp_path / "opened.ras").read_bytes() == expected
    read_end, write_end = os.pipe()
    with os.fdopen(write_end, "wb", buffering=0) as raw:
        got = []
        reader = threading.Thread(target=lambda: got.append(os.fdopen(read_end, "rb").read()))
        reader.start()
        sunras.write(raw, array, **options)
    reader.join()
    assert got == [expected]

    back = sunras.read(io.BytesIO(expected), mode="index" if "palette" in options else "rgb")
    np.testing.assert_array_equal(back, array)


def test_a_failed_write_puts_nothing_in_the_file_object():
    buffer = io.BytesIO()
    with pytest.raises(sunras.ConversionError):
        sunras.write(buffer, np.arange(12, dtype=np.uint8).reshape(3, 4), depth=1)
    assert buffer.getvalue() == b""


def test_pillow_reads_and_writes_file_objects_without_files(tmp_path, monkeypatch):
    # Every temporary file of the process would land in this folder.
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    monkeypatch.setattr("tempfile.tempdir", str(folder))
    for name, data in FILES.items():
        with Image.open(io.BytesIO(data)) as image:
            image.load()
            saved = io.BytesIO()
            image.save(saved, format="SUN")
        with Image.open(io.BytesIO(saved.getvalue())) as again:
            assert again.size == image.size and again.mode == image.mode, name
            np.testing.assert_array_equal(np.asarray(again.convert("RGBA")),
                                          np.asarray(image.convert("RGBA")))
    assert list(folder.iterdir()) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tmp"]


def test_pillow_file_object_may_close_after_open():
    fp = io.BytesIO(FILES["8-bit color map, run-length"])
    image = Image.open(fp)
    fp.close()
    assert image.mode == "P" and np.asarray(image).shape == (2, 5)


def test_bytes_name_for_readers_is_data_not_a_file(write_file):
    path = write_file("x.ras", FILES["24-bit"])
    with pytest.raises(sunras.FormatError):
        sunras.read(os.fsencode(path))
    assert sunras.read(Path(os.fsdecode(os.fsencode(path)))).shape == (2, 2, 3)

"""Bytes a caller feeds the loader (PixbufLoader in 64 KB pieces, a
GInputStream over memory) are held in memory and reach the filter as a
memory file of the stand-in kernel: the system calls of the load make no
private file and write none of the bytes (strace), where a save to a
buffer, the control, does make one. The pixels are those of the file
read by name, also when the bytes come in pieces that split the header."""
import sys

import numpy as np
import pytest
from conftest import Feed, GdkPixbuf, GLib, photo, pixbuf_array, raster_bytes
from gi.repository import Gio
from raster_files import PRIVATE_FILE_CALLS, STRACE, private_file_calls, strace

FED = {
    "PixbufLoader, 64 KB pieces": (
        "loader = GdkPixbuf.PixbufLoader.new_with_type('ras')\n"
        "for at in range(0, len(data), 65536): loader.write(data[at:at + 65536])\n"
        "loader.close(); assert loader.get_pixbuf() is not None"),
    "new_from_stream": (
        "stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))\n"
        "assert GdkPixbuf.Pixbuf.new_from_stream(stream, None) is not None"),
}
PRELUDE = ("import sys, gi\ngi.require_version('GdkPixbuf', '2.0')\n"
           "from gi.repository import GdkPixbuf, Gio, GLib\n"
           "data = open(sys.argv[1], 'rb').read()\n")


def picture_file(tmp_path):
    path = tmp_path / "photo.ras"
    path.write_bytes(raster_bytes(384, 256, 24, photo(256, 384)[:, :, ::-1].tobytes()))
    return path


@pytest.mark.skipif(STRACE is None, reason="needs strace")
@pytest.mark.parametrize("how", FED)
def test_fed_bytes_make_no_private_file(tmp_path, how):
    lines, result = strace([sys.executable, "-c", PRELUDE + FED[how], picture_file(tmp_path)],
                           tmp_path / "calls.log", PRIVATE_FILE_CALLS, capture_output=True,
                           text=True)
    assert result.returncode == 0, result.stderr
    assert private_file_calls(lines, 4096) == []


@pytest.mark.skipif(STRACE is None, reason="needs strace")
def test_a_save_to_a_buffer_shows_its_private_file(tmp_path):
    """The control: the log shows a private file where there is one."""
    code = PRELUDE + ("pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])\n"
                      "ok, saved = pixbuf.save_to_bufferv('ras', [], [])\nassert ok")
    lines, result = strace([sys.executable, "-c", code, picture_file(tmp_path)],
                           tmp_path / "calls.log", PRIVATE_FILE_CALLS, capture_output=True,
                           text=True)
    assert result.returncode == 0, result.stderr
    assert private_file_calls(lines, 4096) != []


@pytest.mark.parametrize("chunk", [7, 31, 33, 65536, 1 << 22])
def test_fed_pieces_give_the_file_read_by_name(tmp_path, chunk):
    path = picture_file(tmp_path)
    feed = Feed()
    assert feed.feed(path.read_bytes(), chunk) is None
    by_name = pixbuf_array(GdkPixbuf.Pixbuf.new_from_file(str(path)))
    assert np.array_equal(pixbuf_array(feed.loader.get_pixbuf()), by_name)


def test_a_stream_gives_the_file_read_by_name(tmp_path):
    path = picture_file(tmp_path)
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(path.read_bytes() + b"x" * 1000))
    from_stream = GdkPixbuf.Pixbuf.new_from_stream(stream, None)
    by_name = GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert np.array_equal(pixbuf_array(from_stream), pixbuf_array(by_name))

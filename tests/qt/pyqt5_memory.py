"""A QBuffer's bytes reach the filter where they are, as a memory file of
the stand-in kernel, through the Qt 5 plugin from PyQt5 (QT_PLUGIN_PATH at
the build folder):

  - the system calls of a read from a QBuffer make no private file and
    write none of the bytes (strace), where a write to a QBuffer, the
    control, does make one;
  - the picture equals the file read by name, from the buffer's position,
    and the buffer is left past the bytes the header's rows can reach;
  - bytes written into the buffer's QByteArray once the reader has taken
    them (after it told the format) change a copy of the caller's, not
    what is read.

usage: pyqt5_memory.py"""
import sys
import tempfile
from pathlib import Path

import numpy as np
from PyQt5.QtCore import QBuffer, QByteArray, QIODevice
from PyQt5.QtGui import QGuiApplication, QImage, QImageReader

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from raster_files import (PRIVATE_FILE_CALLS, STRACE, private_file_calls,  # noqa: E402
                          raster_bytes, strace)

WIDTH, HEIGHT = 320, 240
PICTURE = np.random.default_rng(3).integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)
FILE = raster_bytes(WIDTH, HEIGHT, 24, PICTURE[:, :, ::-1].tobytes())

PRELUDE = ("import sys\nfrom PyQt5.QtCore import QBuffer, QByteArray, QIODevice\n"
           "from PyQt5.QtGui import QGuiApplication, QImage, QImageReader, QImageWriter\n"
           "app = QGuiApplication([])\ndata = QByteArray(open(sys.argv[1], 'rb').read())\n")
READ = ("buffer = QBuffer(data); buffer.open(QIODevice.ReadOnly)\n"
        "assert not QImageReader(buffer, b'ras').read().isNull()")
WRITE = ("image = QImage(sys.argv[1]); out = QBuffer(); out.open(QIODevice.WriteOnly)\n"
         "writer = QImageWriter(out, b'ras'); assert writer.write(image), writer.errorString()")


def private_files(folder, code, path):
    """The private-file calls of code run on path in a process of its own."""
    lines, result = strace([sys.executable, "-c", PRELUDE + code, path], Path(folder) / "log",
                           PRIVATE_FILE_CALLS, capture_output=True, text=True)
    if result.returncode != 0:
        return [f"failed: {result.stderr.strip()}"]
    return private_file_calls(lines, 4096)


def pixels(image):
    rgb = image.convertToFormat(QImage.Format_RGB888)
    bits = rgb.constBits()
    bits.setsize(rgb.sizeInBytes())
    rows = np.frombuffer(bytes(bits), np.uint8).reshape(rgb.height(), rgb.bytesPerLine())
    return rows[:, :3 * rgb.width()].reshape(rgb.height(), rgb.width(), 3)


def read_failures(path):
    failures = []
    by_name = pixels(QImage(str(path)))
    if not np.array_equal(by_name, PICTURE):
        failures.append("the file read by name differs from its picture")
    # From a position inside the buffer, with bytes behind the file.
    trailing = b"z" * 100000
    data = QByteArray(b"head" + FILE + trailing)
    buffer = QBuffer(data)
    buffer.open(QIODevice.ReadOnly)
    buffer.seek(4)
    image = QImageReader(buffer, b"ras").read()
    if image.isNull() or not np.array_equal(pixels(image), by_name):
        failures.append("read from a QBuffer's position: differs from the file read by name")
    if buffer.pos() != 4 + len(FILE) + 65536:
        failures.append(f"the buffer is left at {buffer.pos()}, not past the bytes taken "
                        f"({4 + len(FILE) + 65536})")
    # The caller's bytes changed once the reader holds them.
    data = QByteArray(FILE)
    buffer = QBuffer(data)
    buffer.open(QIODevice.ReadOnly)
    reader = QImageReader(buffer, b"ras")
    if reader.imageFormat() == QImage.Format_Invalid:
        failures.append("no format for the buffer's picture")
    data.replace(32, 3 * WIDTH * 10, b"\xff" * (3 * WIDTH * 10))
    image = reader.read()
    if image.isNull() or not np.array_equal(pixels(image), by_name):
        failures.append("bytes written into the buffer after the format was told changed the read")
    return failures


def main():
    app = QGuiApplication([])  # noqa: F841 (Qt wants one)
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "photo.ras"
        path.write_bytes(FILE)
        failures = read_failures(path)
        if STRACE is None:
            print("no strace: the system calls are not checked")
        else:
            calls = private_files(folder, READ, path)
            failures += [f"a read from a QBuffer: {line}" for line in calls]
            if not private_files(folder, WRITE, path):
                failures.append("the control shows no private file for a write to a QBuffer")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""The corpus read through the Qt 5 plugin from PyQt5 (QT_PLUGIN_PATH at
the build folder): each file as QImage(path) equals its reference PNG,
which Qt's own PNG plugin reads; the file is opened by its name once (from
strace). With the preloaded library that fails
reads (a second argument), a read error fails the read and the warning
names the system's error.

usage: pyqt5_corpus.py CORPUS_DIR [READ_ERROR_SHIM]"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from PyQt5.QtCore import QBuffer, QByteArray, QIODevice
from PyQt5.QtGui import QGuiApplication, QImage, QImageReader

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from raster_files import corpus_pairs  # noqa: E402

FORMATS = {  # the QImage format of each file, as the plugin reads it
    "32bpp.ras": QImage.Format_RGB32, "4bpp.ras": QImage.Format_Indexed8,
    "gray.ras": QImage.Format_Grayscale8, "lena-1bit-raw.sun": QImage.Format_Mono,
    "lena-1bit-rle.sun": QImage.Format_Mono, "lena-8bit-raw.sun": QImage.Format_Indexed8,
    "lena-8bit-rle.sun": QImage.Format_Indexed8, "lena-24bit-raw.sun": QImage.Format_RGB888,
    "lena-24bit-rle.sun": QImage.Format_RGB888, "sample-blackwhite.ras": QImage.Format_Mono,
    "sample-8bit.ras": QImage.Format_Indexed8,
    "sample-8bit-grayscale.ras": QImage.Format_Grayscale8,
    "sample-bgr24.ras": QImage.Format_RGB888, "sample-rgb24.ras": QImage.Format_RGB888,
    "sample-24bit-bgr-rle.ras": QImage.Format_RGB888,
    "sample-xrgb32.ras": QImage.Format_ARGB32,
}


def colors(image):
    """The pixels as RGB32 bytes (alpha dropped: the references hold none)."""
    rgb = image.convertToFormat(QImage.Format_RGB32)
    bits = rgb.constBits()
    bits.setsize(rgb.sizeInBytes())
    return bytes(bits)


def opened_by_name_failures(path):
    """QImage(path) opens the file by its name once; the plugin and the
    filter read it through that descriptor (/proc/self/fd/N), from the
    system call log."""
    if shutil.which("strace") is None:
        print("no strace: the opens are not checked")
        return []
    code = ("import sys; from PyQt5.QtGui import QGuiApplication, QImage; "
            "app = QGuiApplication([]); QImage(sys.argv[1])")
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "calls.log")
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=open,openat",
                        sys.executable, "-c", code, str(path)], check=True,
                       stderr=subprocess.DEVNULL)
        opened = [line.split('"')[1] for line in open(log) if '"' in line]
    by_name = opened.count(str(path))
    through = sum(n.startswith("/proc/self/fd/") for n in opened)
    if by_name != 1 or through == 0:
        return [f"{path.name}: opened by name {by_name} times, through its descriptor {through}"]
    print(f"{path.name}: opened by name once, through its descriptor {through} times")
    return []


def read_error_failures(shim, path):
    """A disk that fails reads of path past an offset: QImage(path) is null
    and the plugin's warning says why, for a failure early and late."""
    failures = []
    code = ("import sys; from PyQt5.QtGui import QGuiApplication, QImage; "
            "app = QGuiApplication([]); print(QImage(sys.argv[1]).isNull())")
    for at in (100, path.stat().st_size // 2):
        env = dict(os.environ, LD_PRELOAD=shim, SUNRAS_TEST_EIO_FILE=str(path),
                   SUNRAS_TEST_EIO_AFTER=str(at))
        result = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True,
                                text=True, env=env)
        if result.stdout.strip() != "True" or result.stderr.count("Input/output error") != 1:
            failures.append(f"EIO at {at} of {path.name}: null {result.stdout.strip()}, "
                            f"{result.stderr.strip()!r}")
        else:
            print(f"EIO at {at} of {path.name}: not read, {result.stderr.strip()}")
    return failures


def main():
    corpus = Path(sys.argv[1])
    app = QGuiApplication([])  # noqa: F841 (Qt wants one)
    pairs = corpus_pairs(corpus)
    if not pairs:
        print("no corpus at", corpus)
        return 1
    failures = [f"{path.name}: no format in FORMATS" for path, _ in pairs if path.name not in FORMATS]
    for path, png in pairs:
        if path.name not in FORMATS:
            continue
        image = QImage(str(path))
        reference = QImageReader(str(png), b"png").read()
        data = QByteArray(path.read_bytes())
        buffer = QBuffer(data)
        buffer.open(QIODevice.ReadOnly)
        from_buffer = QImageReader(buffer).read()
        if image.isNull():
            failures.append(f"{path.name}: not read")
        elif image.format() != FORMATS[path.name]:
            failures.append(f"{path.name}: format {image.format()}, expected {FORMATS[path.name]}")
        elif colors(image) != colors(reference):
            failures.append(f"{path.name}: pixels differ from the reference")
        elif from_buffer != image:
            failures.append(f"{path.name}: read from a QBuffer differs")
        else:
            print(f"{path.name}: {image.width()}x{image.height()} format {image.format()}, equal")
    failures += opened_by_name_failures(corpus / "sunrast-samples" / "lena-24bit-rle.sun")
    if len(sys.argv) > 2:
        failures += read_error_failures(sys.argv[2], corpus / "sunrast-samples" / "lena-24bit-raw.sun")
    if len(pairs) != len(FORMATS):
        failures.append(f"{len(pairs)} of the {len(FORMATS)} corpus files found")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

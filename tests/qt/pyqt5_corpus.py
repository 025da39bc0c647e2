"""The corpus read through the Qt 5 plugin from PyQt5 (QT_PLUGIN_PATH at
the build folder): each file as QImage(path) equals its reference PNG,
which Qt's own PNG plugin reads."""
import os
import sys
from pathlib import Path

from PyQt5.QtCore import QBuffer, QByteArray, QIODevice
from PyQt5.QtGui import QGuiApplication, QImage, QImageReader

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


def main():
    corpus = Path(sys.argv[1])
    app = QGuiApplication([])  # noqa: F841 (Qt wants one)
    files = sorted(p for p in corpus.glob("*/*") if p.name in FORMATS)
    if not files:
        print("no corpus at", corpus)
        return 0
    failures = []
    for path in files:
        image = QImage(str(path))
        reference = QImageReader(str(path.with_suffix(".png")), b"png").read()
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
    if len(files) != len(FORMATS):
        failures.append(f"{len(files)} of the {len(FORMATS)} corpus files found")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""A scaled read through the Qt 5 plugin from PyQt5 (QT_PLUGIN_PATH at the
build folder): QImageReader.setScaledSize on a 1.5 MB run-length file whose
header claims 16000 x 65535 pixels (131 MB at one bit a pixel) makes the
thumbnail while the rows arrive. The reading process stays under 64 MB
(PyQt5 and Qt alone take about 30), and the thumbnail shows the picture:
its top half black, the rest white.

usage: pyqt5_scaled.py"""
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from peak_memory import run_measured  # noqa: E402
from raster_files import half_black  # noqa: E402

READ = """
import sys
from PyQt5.QtCore import QSize
from PyQt5.QtGui import QGuiApplication, QImage, QImageReader
app = QGuiApplication([])
reader = QImageReader(sys.argv[1])
reader.setScaledSize(QSize(31, 128))
image = reader.read().convertToFormat(QImage.Format_Grayscale8)
print(image.width(), image.height())
for y in range(image.height()):
    print(min(image.pixelColor(x, y).red() for x in range(image.width())),
          max(image.pixelColor(x, y).red() for x in range(image.width())))
"""


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "huge.ras"
        path.write_bytes(half_black(16000, 65535))
        done, peak = run_measured([sys.executable, "-c", READ, str(path)])
    lines = done.stdout.split("\n")
    if done.returncode != 0 or lines[0] != "31 128":
        failures.append(f"read: exit {done.returncode}, {lines[0]!r}, {done.stderr.strip()!r}")
    else:
        rows = [tuple(map(int, line.split())) for line in lines[1:129]]
        if any(row != (0, 0) for row in rows[:63]) or any(row != (255, 255) for row in rows[65:]):
            failures.append(f"the thumbnail is not half black: {rows}")
    if peak >= 64:
        failures.append(f"the scaled read took {peak} MB")
    print(f"scaled read of 16000 x 65535 to 31 x 128: {peak} MB")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

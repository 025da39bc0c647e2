#!/usr/bin/python3
"""The gdk-pixbuf loader's speed, side by side with the Python module and
gdk-pixbuf's own PNG loader, on a 4000 x 4000 24-bit type 1 file made here:

  sunras.read(FILE)                        the Python module, in process
  GdkPixbuf.Pixbuf.new_from_file(FILE)     the loader, whole file
  PixbufLoader fed FILE 64 KB at a time    the loader, incremental (the bytes
                                           held in memory, as from a stream)
  GdkPixbuf.Pixbuf.new_from_file(PNG)      the same picture as PNG, gdk-pixbuf's loader

Medians of RUNS rounds after a warm-up (each round times every case once,
so that a busy machine slows them alike), all in one process, then the ratios
beside the targets (new_from_file within 1.25x of sunras.read, the
incremental loader within 1.5x, and at least 3x faster than the PNG load),
and each as a whole process with its max RSS.

usage: bench/gdk_pixbuf.py [BUILD_DIR]   (default build/)
  RUNS=n        timed runs of each (7)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-gdk-pixbuf-bench)
"""
import os
import subprocess
import sys

from bench_support import build_dir, medians, photo_files, rounds, work_dir

BUILD = build_dir()
RUNS = rounds(7)
WORK = work_dir("gdk-pixbuf")
MODULE = os.path.join(BUILD, "gdk-pixbuf", "libpixbufloader-sunras.so")
QUERY = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                       capture_output=True, text=True, check=True).stdout.strip()
CACHE = os.path.join(WORK, "loaders.cache")

# Before gi loads gdk-pixbuf: the cache of the built loader.
os.makedirs(WORK, exist_ok=True)
with open(CACHE, "w") as cache:
    subprocess.run([QUERY, MODULE], stdout=cache, check=True)
os.environ["GDK_PIXBUF_MODULE_FILE"] = CACHE
sys.path.insert(0, os.path.join(BUILD, "python"))
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import sunras  # noqa: E402

CHUNK = 65536


def pieces(data):
    return [data[at:at + CHUNK] for at in range(0, len(data), CHUNK)]


def incremental(chunks):
    """The loader fed pieces held in memory (as a viewer receives them from
    a stream), 64 KB a write."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("ras")
    for piece in chunks:
        loader.write(piece)
    loader.close()
    return loader.get_pixbuf()


def process_row(name, statement, path):
    """A whole process doing one load: its time and max RSS."""
    script = ("import gi, sys; gi.require_version('GdkPixbuf', '2.0'); "
              "from gi.repository import GdkPixbuf; import sunras\n"
              f"{statement}\n")
    command = ["/usr/bin/time", "-f", "%e %M", sys.executable, "-c", script, path]
    result = subprocess.run(command, env=ENV, capture_output=True, text=True, check=True)
    seconds, kilobytes = result.stderr.split()[-2:]
    return name, float(seconds), int(kilobytes) / 1024


def main():
    ras, png = photo_files(BUILD, WORK)
    data = open(ras, "rb").read()
    chunks = pieces(data)
    assert data[15] == 24 and data[23] == 1, "a 24-bit type 1 file"
    whole = GdkPixbuf.Pixbuf.new_from_file(ras)
    assert (whole.get_width(), whole.get_height()) == (4000, 4000)
    assert whole.read_pixel_bytes().get_data() == incremental(chunks).read_pixel_bytes().get_data()
    assert bytes(sunras.read(ras).tobytes()) == whole.read_pixel_bytes().get_data()

    print(f"{os.cpu_count()} cores; medians of {RUNS} rounds; 4000 x 4000, 24-bit type 1 "
          f"({len(data) / 1e6:.0f} MB), PNG {os.path.getsize(png) / 1e6:.0f} MB")
    names = {"module": "sunras.read(FILE)", "file": "Pixbuf.new_from_file(FILE)",
             "chunks": "PixbufLoader, 64 KB writes from memory",
             "png": "Pixbuf.new_from_file(PNG), gdk-pixbuf's loader"}
    got = medians({"module": lambda: sunras.read(ras),
                   "file": lambda: GdkPixbuf.Pixbuf.new_from_file(ras),
                   "chunks": lambda: incremental(chunks),
                   "png": lambda: GdkPixbuf.Pixbuf.new_from_file(png)}, RUNS)
    for key, name in names.items():
        print(f"  {name:52s} {got[key] * 1000:8.1f} ms")
    print(f"  new_from_file / sunras.read:          {got['file'] / got['module']:5.2f}x"
          "  (target <= 1.25x)")
    print(f"  incremental loader / sunras.read:     {got['chunks'] / got['module']:5.2f}x"
          "  (target <= 1.5x)")
    print(f"  PNG load / new_from_file:             {got['png'] / got['file']:5.2f}x"
          "  (target >= 3x)")

    print("\n  whole processes (python3 -c, one load each): seconds, max RSS")
    for name, seconds, rss in [
        process_row("import only", "pass", ras),
        process_row("sunras.read", "sunras.read(sys.argv[1])", ras),
        process_row("Pixbuf.new_from_file", "GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])", ras),
        process_row("PixbufLoader, 64 KB writes",
                    "l = GdkPixbuf.PixbufLoader.new_with_type('ras'); f = open(sys.argv[1], 'rb')\n"
                    "while p := f.read(65536): l.write(p)\nl.close()", ras),
        process_row("Pixbuf.new_from_file(PNG)", "GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])",
                    png),
    ]:
        print(f"  {name:52s} {seconds * 1000:8.0f} ms  {rss:6.0f} MB")


if __name__ == "__main__":
    main()

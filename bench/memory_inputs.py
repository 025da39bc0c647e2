#!/usr/bin/python3
"""Bytes from memory beside the same file read by name, in each host, on a
4000 x 4000 24-bit type 1 file made here (48 MB):

  Python      sunras.read(bytes), sunras.read(BytesIO)  beside sunras.read(FILE)
  gdk-pixbuf  PixbufLoader fed 64 KB pieces             beside sunras.read(FILE)
  Qt 5        QImageReader(QBuffer).read()              beside QImageReader(FILE).read()

In process, one worker per host: medians of RUNS rounds after a warm-up
(each round times every case once, so that a busy machine slows them
alike), and the ratios beside the targets (bytes within 1.1x, the
incremental loader within 1.5x, a QBuffer within 1.25x). Then each case as
a whole process that reads once: its time and max RSS (GNU time), and the
system calls of its read that would make or fill a private file
(memfd_create, O_TMPFILE, writes of 4 KB or more: strace), which should be
none for bytes from memory.

Needs python3-gi (GdkPixbuf), PyQt5 and strace. The gdk-pixbuf loader is
found by a loaders cache made in BENCH_DIR, the Qt plugin by QT_PLUGIN_PATH.

usage: bench/memory_inputs.py [BUILD_DIR]   (default build/)
  RUNS=n        timed rounds (9)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-memory-bench)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from bench_support import ROOT, build_dir, rounds, work_dir

BUILD = build_dir()
RUNS = rounds(9)
WORK = work_dir("memory")
PYTHON = "/usr/bin/python3"
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from raster_files import PRIVATE_FILE_CALLS, private_file_calls  # noqa: E402

# Set up code of each host: `path` names the file, `data` holds its bytes.
SETUP = {
    "python": "import io, sunras\n",
    "gdk-pixbuf": ("import gi, sunras\ngi.require_version('GdkPixbuf', '2.0')\n"
                   "from gi.repository import GdkPixbuf\n"
                   "pieces = [data[i:i + 65536] for i in range(0, len(data), 65536)]\n"
                   "def fed():\n"
                   "    loader = GdkPixbuf.PixbufLoader.new_with_type('ras')\n"
                   "    for piece in pieces: loader.write(piece)\n"
                   "    loader.close(); assert loader.get_pixbuf() is not None\n"),
    "qt": ("from PyQt5.QtCore import QBuffer, QByteArray, QIODevice\n"
           "from PyQt5.QtGui import QGuiApplication, QImageReader\n"
           "app = QGuiApplication(['bench', '-platform', 'offscreen'])\n"
           "array = QByteArray(data)\n"
           "def by_name(): assert not QImageReader(path).read().isNull()\n"
           "def from_buffer():\n"
           "    buffer = QBuffer(array); buffer.open(QIODevice.ReadOnly)\n"
           "    assert not QImageReader(buffer, b'ras').read().isNull()\n"),
}
# (host, case, the read, whether its bytes come from memory, the case it is judged against,
#  the most the ratio may be)
CASES = [
    ("python", "sunras.read(FILE)", "sunras.read(path)", False, None, None),
    ("python", "sunras.read(bytes)", "sunras.read(data)", True, "sunras.read(FILE)", 1.1),
    ("python", "sunras.read(BytesIO)", "sunras.read(io.BytesIO(data))", True,
     "sunras.read(FILE)", 1.1),
    ("gdk-pixbuf", "sunras.read(FILE)", "sunras.read(path)", False, None, None),
    ("gdk-pixbuf", "PixbufLoader, 64 KB pieces", "fed()", True, "sunras.read(FILE)", 1.5),
    ("qt", "QImageReader(FILE)", "by_name()", False, None, None),
    ("qt", "QImageReader(QBuffer)", "from_buffer()", True, "QImageReader(FILE)", 1.25),
]

WORKER = r"""
import json, statistics, sys, time
path, runs, reads = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
data = open(path, 'rb').read()
exec(sys.argv[4])
calls = {name: compile(code, name, 'exec') for name, code in reads.items()}
times = {name: [] for name in reads}
for i in range(runs + 1):
    for name, code in calls.items():
        start = time.perf_counter()
        exec(code)
        if i:
            times[name].append(time.perf_counter() - start)
print(json.dumps({name: statistics.median(t) for name, t in times.items()}))
"""


def environment():
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"),
               QT_PLUGIN_PATH=os.path.join(BUILD, "qt", "qt5", "plugins"),
               QT_QPA_PLATFORM="offscreen", PYTHONDONTWRITEBYTECODE="1")
    query = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders",
                            "gdk-pixbuf-2.0"], capture_output=True, text=True).stdout.strip()
    cache = os.path.join(WORK, "loaders.cache")
    with open(cache, "w") as out:
        subprocess.run([query, os.path.join(BUILD, "gdk-pixbuf", "libpixbufloader-sunras.so")],
                       stdout=out, check=True)
    env["GDK_PIXBUF_MODULE_FILE"] = cache
    return env


def make_file(env):
    path = os.path.join(WORK, "photo-4000.ras")
    if not os.path.exists(path):
        code = ("import numpy, sunras, sys\n"
                "y, x = numpy.mgrid[0:4000, 0:4000]\n"
                "rgb = numpy.stack([x % 256, y % 256, (x + y) % 256], axis=-1)\n"
                "noise = numpy.random.default_rng(1).integers(0, 16, (4000, 4000, 3))\n"
                "sunras.write(sys.argv[1], ((rgb + noise) % 256).astype(numpy.uint8))")
        subprocess.run([PYTHON, "-c", code, path], env=env, check=True)
    return path


def one_process(env, host, read, path):
    """(seconds, max RSS in MB, private-file calls) of a process that reads once."""
    code = (f"import sys\npath = sys.argv[1]\ndata = open(path, 'rb').read()\n"
            f"{SETUP[host]}{read}\n")
    timed = subprocess.run(["/usr/bin/time", "-f", "%e %M", PYTHON, "-c", code, path], env=env,
                           capture_output=True, text=True, check=True)
    seconds, rss = timed.stderr.strip().splitlines()[-1].split()
    calls = None
    if shutil.which("strace"):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "log")
            subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", PRIVATE_FILE_CALLS, PYTHON,
                            "-c", code, path], env=env, capture_output=True, check=True)
            with open(log, errors="replace") as lines:
                calls = private_file_calls(lines.read().splitlines(), 4096)
    return float(seconds), int(rss) / 1024, calls


def main():
    os.makedirs(WORK, exist_ok=True)
    env = environment()
    path = make_file(env)
    load = os.getloadavg()[0]
    print(f"{os.cpu_count()} cores, load {load:.1f}; medians of {RUNS} rounds; "
          f"4000 x 4000, 24-bit type 1 ({os.path.getsize(path) >> 20} MB)")
    for host in SETUP:
        reads = {case: read for h, case, read, *_ in CASES if h == host}
        result = subprocess.run([PYTHON, "-c", WORKER, path, str(RUNS), json.dumps(reads),
                                 SETUP[host]], env=env, capture_output=True, text=True)
        if result.returncode != 0:
            print(f"  {host}: not measured ({result.stderr.strip().splitlines()[-1]})")
            continue
        got = json.loads(result.stdout)
        print(f"\n  {host}")
        for h, case, read, memory, against, most in CASES:
            if h != host:
                continue
            seconds, rss, calls = one_process(env, host, read, path)
            ratio = ""
            if against:
                ratio = f"{got[case] / got[against]:5.2f}x (target <= {most}x)"
            files = "" if calls is None else f"{len(calls)} private-file calls"
            print(f"    {case:28s} {got[case] * 1000:7.1f} ms  {ratio:24s}"
                  f" process {seconds * 1000:5.0f} ms {rss:5.0f} MB  {files}")
            for line in (calls or [])[:3]:
                print("      " + re.sub(r"\s+", " ", line)[:100])


if __name__ == "__main__":
    main()

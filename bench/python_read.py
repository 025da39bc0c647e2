#!/usr/bin/python3
"""The Python module's read speed, side by side with the tool and Pillow.

  1. A 4000 x 4000 24-bit type 1 file:
       sunras decode FILE out.ppm        whole process (the tool)
       sunras.read(FILE)                 in process, and a whole process
                                         (python3 -c 'import sunras; ...')
       numpy.asarray(Image.open(FILE))   in process, Pillow's own reader
       the same through sunras.pillow    in process
       sunras.write of the picture read    plain and run-length
     Medians of RUNS runs after a warm-up, the ratios against the targets
     (sunras.read within 1.3x the tool; >= 3x faster than Pillow's reader),
     and each whole process's max RSS (the write processes read the file,
     then write it).
  2. 64 files of 1000 x 1000 at 24 bits (type 1, then type 2) decoded by
     1 and by 8 threads (sunras.read through a thread pool): files a second
     and the ratio (target >= 5x, on a machine of 8 cores or more), beside
     NumPy copying the same amount of bytes on the same threads.

usage: bench/python_read.py [BUILD_DIR]   (default build/)
  RUNS=n        timed runs of each (7)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-python-bench)
"""
import os
import resource
import statistics
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import sunras  # noqa: E402
from raster_files import photo  # noqa: E402

TOOL = os.path.join(BUILD, "tool", "sunras")
RUNS = int(os.environ.get("RUNS", "7"))
WORK = os.environ.get("BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                "sunras-python-bench"))
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))


def median_seconds(run, before=None):
    times = []
    for i in range(RUNS + 1):
        if before:
            before()
        start = time.perf_counter()
        run()
        if i:  # the first run warms up
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def child_max_rss_mb(command):
    """The max RSS of one run of command, in MB."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=ENV,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{command}: {result.stderr}")
    return int(result.stderr.strip().splitlines()[-1]) / 1024


def remove(path):
    def run():
        if os.path.exists(path):
            os.unlink(path)
    return run


def main():
    os.makedirs(WORK, exist_ok=True)
    big = os.path.join(WORK, "photo-4000.ras")
    if not os.path.exists(big):
        sunras.write(big, photo(4000, 4000, 1))
    out = os.path.join(WORK, "out.ppm")
    print(f"{os.cpu_count()} cores; medians of {RUNS} runs")

    tool = median_seconds(lambda: subprocess.run([TOOL, "decode", big, out], check=True),
                          remove(out))
    module = median_seconds(lambda: sunras.read(big))
    python_read = [sys.executable, "-c", f"import sunras; sunras.read({big!r})"]
    python_start = [sys.executable, "-c", "import sunras"]
    module_process = median_seconds(lambda: subprocess.run(python_read, env=ENV, check=True))
    start_process = median_seconds(lambda: subprocess.run(python_start, env=ENV, check=True))
    pillow = median_seconds(lambda: np.asarray(Image.open(big)))
    assert type(Image.open(big)).__name__ == "SunImageFile", "Pillow's own reader expected"
    plugin_script = (f"import time, numpy, sunras.pillow; from PIL import Image; "
                     f"f = {big!r}; numpy.asarray(Image.open(f)); t = time.perf_counter(); "
                     f"[numpy.asarray(Image.open(f)) for _ in range({RUNS})]; "
                     f"print((time.perf_counter() - t) / {RUNS})")
    plugin = float(subprocess.run([sys.executable, "-c", plugin_script], env=ENV, check=True,
                                  capture_output=True, text=True).stdout)

    written = os.path.join(WORK, "written.ras")
    python_write = [sys.executable, "-c",
                    f"import numpy, sunras; a = sunras.read({big!r}); sunras.write({written!r}, a)"]
    python_write_rle = [sys.executable, "-c",
                        f"import numpy, sunras; a = sunras.read({big!r}); "
                        f"sunras.write({written!r}, a, rle=True)"]
    write = median_seconds(lambda: sunras.write(written, sunras.read(big))) - module
    write_rle = median_seconds(lambda: sunras.write(written, sunras.read(big), rle=True)) - module
    rss_write = child_max_rss_mb(python_write)
    rss_write_rle = child_max_rss_mb(python_write_rle)
    rss_tool = child_max_rss_mb([TOOL, "decode", big, out])
    rss_module = child_max_rss_mb(python_read)
    rss_start = child_max_rss_mb(python_start)

    print("\n4000 x 4000, 24-bit type 1 (48 MB of pixels)")
    rows = [
        ("sunras decode FILE out.ppm (process)", tool, f"{rss_tool:.0f} MB"),
        ("sunras.read(FILE) (in process)", module, ""),
        ("python3 -c 'sunras.read(FILE)' (process)", module_process, f"{rss_module:.0f} MB"),
        ("python3 -c 'import sunras' (process)", start_process, f"{rss_start:.0f} MB"),
        ("numpy.asarray(Image.open(FILE)), Pillow's reader", pillow, ""),
        ("numpy.asarray(Image.open(FILE)), sunras.pillow", plugin, ""),
        ("sunras.write(OUT, pixels) (in process; read, then write)", write,
         f"{rss_write:.0f} MB"),
        ("sunras.write(OUT, pixels, rle=True) (the same)", write_rle, f"{rss_write_rle:.0f} MB"),
    ]
    for name, seconds, rss in rows:
        print(f"  {name:58s} {seconds * 1000:8.1f} ms  {rss}")
    print(f"  sunras.read / sunras decode:                 {module / tool:5.2f}x  (target <= 1.3x)")
    print(f"  the same, whole processes less interpreter start: "
          f"{(module_process - start_process) / tool:5.2f}x")
    print(f"  Pillow's reader / sunras.read:               {pillow / module:5.2f}x  (target >= 3x)")
    print(f"  Pillow's reader / sunras.pillow:             {pillow / plugin:5.2f}x")

    def decode_all(files, threads):
        with ThreadPoolExecutor(threads) as pool:
            for pixels in pool.map(sunras.read, files):
                assert pixels.shape == (1000, 1000, 3)

    # The same into one reused array a thread (read's out=).
    buffers = threading.local()

    def read_into(path):
        if not hasattr(buffers, "out"):
            buffers.out = np.empty((1000, 1000, 3), np.uint8)
        return sunras.read(path, out=buffers.out).shape

    def decode_into_all(files, threads):
        with ThreadPoolExecutor(threads) as pool:
            assert set(pool.map(read_into, files)) == {(1000, 1000, 3)}

    # The same bytes copied by NumPy on the same threads (it releases the
    # GIL too): how far this machine's memory lets work of this size scale.
    sources = [np.ones(3_000_000, np.uint8) for _ in range(8)]

    def copy_all(threads):
        def copy(i):
            for _ in range(8):
                sources[i].copy()
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(copy, range(8)))

    print("\n64 files of 1000 x 1000 at 24 bits, sunras.read on a thread pool")
    for type_, rle in ((1, False), (2, True)):
        files = []
        for i in range(64):
            path = os.path.join(WORK, f"photo-1000-{i}-t{type_}.ras")
            if not os.path.exists(path):
                sunras.write(path, photo(1000, 1000, 100 + i), rle=rle)
            files.append(path)
        one = median_seconds(lambda: decode_all(files, 1))
        eight = median_seconds(lambda: decode_all(files, 8))
        print(f"  type {type_}: 1 thread {64 / one:7.1f} files/s, 8 threads {64 / eight:7.1f} files/s:"
              f" {one / eight:5.2f}x  (target >= 5x with >= 8 cores)")
        one_into = median_seconds(lambda: decode_into_all(files, 1))
        eight_into = median_seconds(lambda: decode_into_all(files, 8))
        print(f"  type {type_}, out= reused: 1 thread {64 / one_into:7.1f} files/s "
              f"({one / one_into:4.2f}x new arrays), 8 threads {64 / eight_into:7.1f} files/s "
              f"({eight / eight_into:4.2f}x)")
    one = median_seconds(lambda: copy_all(1))
    eight = median_seconds(lambda: copy_all(8))
    print(f"  numpy copies of 64 x 3 MB, for scale: 8 threads / 1 thread {one / eight:5.2f}x")
    print(f"\nthis process's max RSS: "
          f"{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")


if __name__ == "__main__":
    main()

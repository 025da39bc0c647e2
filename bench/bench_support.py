"""What the Python benchmarks share: where the build tree and the scratch
files are, how many rounds to time, medians of cases timed in turns, and
the 4000 x 4000 24-bit photograph (type 1) and its PNG that make_pictures
and the tool write. Each benchmark imports it from its own folder."""
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_dir():
    """The build tree: the first argument, else build/ of the tree."""
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))


def rounds(default):
    """Timed rounds: RUNS, else default."""
    return int(os.environ.get("RUNS", str(default)))


def work_dir(name):
    """Where a benchmark's files go: BENCH_DIR, else $TMPDIR/sunras-NAME-bench."""
    return os.environ.get("BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                    f"sunras-{name}-bench"))


def medians(cases, count):
    """The median seconds of each of cases (name -> function), timed in
    turns (one of each a round, so that a busy machine slows all alike),
    after a round that warms up."""
    times = {name: [] for name in cases}
    for i in range(count + 1):
        for name, case in cases.items():
            start = time.perf_counter()
            case()
            if i:
                times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def photo_files(build, work):
    """photo-4000.ras (24-bit type 1) and photo-4000.png of one picture in
    work, made once: make_pictures' photograph through the tool."""
    ras = os.path.join(work, "photo-4000.ras")
    png = os.path.join(work, "photo-4000.png")
    if not (os.path.exists(ras) and os.path.exists(png)):
        tool = os.path.join(build, "tool", "sunras")
        subprocess.run([os.path.join(build, "bench", "make_pictures"), work, "1"], check=True)
        subprocess.run([tool, "encode", "-q", os.path.join(work, "photo.ppm"), ras], check=True)
        subprocess.run([tool, "decode", "-q", ras, png], check=True)
    return ras, png

#!/usr/bin/python3
"""The Qt plugin beside KDE's raster plugin and the Python module.

  1. The corpus as Qt programs see it: each file read by QImageReader with
     this plugin under Qt 6 and Qt 5 (PyQt6, PyQt5, QT_PLUGIN_PATH at the
     build folder) and with KDE's kimg_ras under Qt 5 (no QT_PLUGIN_PATH),
     against its reference PNG: equal, differs, or refused.
  2. QImage(FILE) of a 4000 x 4000 24-bit file, type 1 and run-length:
     this plugin (Qt 6 and Qt 5), KDE's (Qt 5; it refuses run-length
     files), and sunras.read(FILE) in turn with QImage(FILE) in the same
     process (so that both meet the same load of a shared machine). Medians
     of RUNS reads after a warm-up, and the median of RUNS whole processes
     (start-up, one read) less that of the same process reading a 1 x 1
     file, with its max RSS. Ratios against the targets:
     KDE's / this plugin >= 20x; this plugin / sunras.read <= 1.25x (type
     1) and <= 1.5x (run-length).

usage: bench/qt_read.py [BUILD_DIR]   (default build/)
  RUNS=n        timed reads of each (7)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-qt-bench)
"""
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = int(os.environ.get("RUNS", "7"))

# The worker: runs in a process of its own under one Qt and plugin path.
WORKER = r"""
import json, statistics, sys, time
major, mode, runs, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
if major == "6":
    from PyQt6.QtGui import QGuiApplication, QImage, QImageReader
    RGB32 = QImage.Format.Format_RGB32
    fmt = lambda image: image.format().name.replace("Format_", "")
else:
    from PyQt5.QtGui import QGuiApplication, QImage, QImageReader
    RGB32 = QImage.Format_RGB32
    names = {v: k for k, v in vars(QImage).items() if k.startswith("Format_")}
    fmt = lambda image: names.get(image.format(), str(image.format())).replace("Format_", "")
app = QGuiApplication([])
out = {}
for f in files:
    if mode == "corpus":
        image = QImageReader(f).read()
        if image.isNull():
            out[f] = "refused"
            continue
        reference = QImageReader(f.rsplit(".", 1)[0] + ".png", b"png").read()
        same = image.convertToFormat(RGB32) == reference.convertToFormat(RGB32)
        out[f] = ("equal" if same else "differs") + " (" + fmt(image) + ")"
    elif mode == "time":
        # QImage(f) and, where the module is on the path, sunras.read(f) in
        # turn, so that both meet the same load of the machine.
        try:
            import sunras
        except ImportError:
            sunras = None
        times, module = [], []
        for i in range(runs + 1):
            start = time.perf_counter()
            image = QImage(f)
            if i:
                times.append(time.perf_counter() - start)
            if sunras is not None:
                start = time.perf_counter()
                sunras.read(f)
                if i:
                    module.append(time.perf_counter() - start)
        out[f] = [None if image.isNull() else statistics.median(times),
                  statistics.median(module) if module else None]
    elif mode == "once":
        out[f] = not QImage(f).isNull()
print(json.dumps(out))
"""


def readers(build):
    """(name, Qt major, environment) of each Qt reader."""
    base = {k: v for k, v in os.environ.items() if k != "QT_PLUGIN_PATH"}
    base.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=os.environ.get("TMPDIR", "/tmp"))
    return [
        ("this plugin, Qt 6", "6", dict(base, QT_PLUGIN_PATH=os.path.join(build, "qt/qt6/plugins"),
                                        PYTHONPATH=os.path.join(build, "python"))),
        ("this plugin, Qt 5", "5", dict(base, QT_PLUGIN_PATH=os.path.join(build, "qt/qt5/plugins"),
                                        PYTHONPATH=os.path.join(build, "python"))),
        ("KDE kimg_ras, Qt 5", "5", base),
    ]


def worker(major, env, mode, files, runs=RUNS, timed=False):
    command = ["/usr/bin/python3", "-c", WORKER, major, mode, str(runs), *files]
    if timed:
        command = ["/usr/bin/time", "-f", "%M"] + command
    start = time.perf_counter()
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"{command[:4]}: {result.stderr}")
    rss = int(result.stderr.strip().splitlines()[-1]) / 1024 if timed else 0
    return json.loads(result.stdout.strip().splitlines()[-1]), seconds, rss


def corpus_table(build, corpus):
    files = sorted(os.path.join(corpus, d, f) for d in os.listdir(corpus)
                   if os.path.isdir(os.path.join(corpus, d))
                   for f in os.listdir(os.path.join(corpus, d)) if f.endswith((".ras", ".sun")))
    columns = [(name, worker(major, env, "corpus", files)[0]) for name, major, env in readers(build)]
    print(f"{'file':30s}" + "".join(f"{name:28s}" for name, _ in columns))
    for f in files:
        print(f"{os.path.basename(f):30s}" + "".join(f"{column[f]:28s}" for _, column in columns))
    for name, column in columns:
        equal = sum(v.startswith("equal") for v in column.values())
        print(f"  {name}: {equal} of {len(files)} equal to the reference")


def timings(build, work):
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import sunras

    os.makedirs(work, exist_ok=True)
    plain = os.path.join(work, "photo-4000.ras")
    rle = os.path.join(work, "photo-4000-rle.ras")
    if not (os.path.exists(plain) and os.path.exists(rle)):
        rng = np.random.default_rng(1)
        y, x = np.mgrid[0:4000, 0:4000]
        base = np.stack([x * 255 // 3999, y * 255 // 3999, (x + y) * 127 // 7998], axis=-1)
        pixels = np.clip(base + rng.integers(-8, 9, (4000, 4000, 3)), 0, 255).astype(np.uint8)
        sunras.write(plain, pixels)
        sunras.write(rle, pixels, rle=True)
    tiny = os.path.join(work, "tiny.ras")
    sunras.write(tiny, np.zeros((1, 1, 3), np.uint8))

    for title, path in (("24-bit type 1", plain), ("24-bit run-length (type 2)", rle)):
        print(f"\n4000 x 4000 {title}, {os.path.getsize(path) / 2**20:.0f} MB file")
        rows = []
        for name, major, env in readers(build):
            image, module = worker(major, env, "time", [path])[0][path]
            processes = [worker(major, env, "once", [path], timed=True) for _ in range(RUNS)]
            start_ups = [worker(major, env, "once", [tiny], timed=True)[1] for _ in range(RUNS)]
            net = statistics.median(p[1] for p in processes) - statistics.median(start_ups)
            rows.append((name, image, module, net, max(p[2] for p in processes)))
        for name, image, module, net, rss in rows:
            shown = "refused" if image is None else f"{image * 1000:8.1f} ms"
            beside = f", sunras.read {module * 1000:6.1f} ms in turn" if module else ""
            print(f"  {name:20s} QImage(FILE) {shown:>11s}{beside}; whole process less "
                  f"start-up {net * 1000:6.1f} ms, max RSS {rss:4.0f} MB")
        kde = rows[2][1]
        target = 1.25 if path == plain else 1.5
        for name, image, module, _, _ in rows[:2]:
            print(f"  {name} / sunras.read: {image / module:5.2f}x (target <= {target}x)")
            if kde is not None:
                print(f"  KDE kimg_ras / {name}: {kde / image:6.1f}x (target >= 20x)")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    corpus = os.path.join(os.path.dirname(ROOT), "shared", "corpus")
    if not os.path.isdir(corpus):
        corpus = os.path.join(ROOT, "..", "shared", "corpus")
    work = os.environ.get("BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                    "sunras-qt-bench"))
    print(f"{os.cpu_count()} cores; medians of {RUNS} reads")
    corpus_table(build, corpus)
    timings(build, work)


if __name__ == "__main__":
    main()

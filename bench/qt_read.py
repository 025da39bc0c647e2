#!/usr/bin/python3
"""The Qt plugin beside KDE's raster plugin and the Python module.

  1. The corpus as Qt programs see it: each file read by QImageReader with
     this plugin under Qt 6 and Qt 5 (PyQt6, PyQt5, QT_PLUGIN_PATH at the
     build folder) and with KDE's kimg_ras under Qt 5 (no QT_PLUGIN_PATH),
     against its reference PNG: equal, differs, or refused.
  2. QImage(FILE) of a 4000 x 4000 24-bit file, type 1 and run-length:
     this plugin (Qt 6 and Qt 5), KDE's (Qt 5; it refuses run-length
     files), and sunras.read(FILE) in turn with QImage(FILE) in the same
     process (so that both meet the same load of a shared machine): medians
     of RUNS reads after a warm-up, and the ratios against the targets:
     KDE's / this plugin >= 20x; this plugin / sunras.read <= 1.25x (type
     1) and <= 1.5x (run-length). Then each as a whole process that reads
     the file once (Python and Qt started, one QImage(FILE); sunras.read in
     a process of its own), side by side in one hyperfine run, and each
     one's max RSS.

Needs PyQt5, PyQt6, KDE's kimageformat-plugins and hyperfine
(scripts/deps/qt.txt, bench-qt.txt, bench-compare.txt).

usage: bench/qt_read.py [BUILD_DIR]   (default build/)
  RUNS=n        timed reads of each (7)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-qt-bench)
"""
import json
import os
import subprocess
import sys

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
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{command[:4]}: {result.stderr}")
    rss = int(result.stderr.strip().splitlines()[-1]) / 1024 if timed else 0
    return json.loads(result.stdout.strip().splitlines()[-1]), rss


def whole_processes(build, work, path):
    """Each reader as a whole process that reads path once (Python, Qt and
    the plugin started, one QImage(FILE)), and sunras.read(FILE) the same
    way: one hyperfine run over all of them, side by side. Median and
    standard deviation in seconds of each, by name."""
    script = os.path.join(work, "qt_read_worker.py")
    with open(script, "w") as out:
        out.write(WORKER)
    module = os.path.join(work, "sunras_read_once.py")
    with open(module, "w") as out:
        out.write("import sys, sunras\nsunras.read(sys.argv[1])\n")
    commands = []
    for name, major, env in readers(build):
        given = " ".join(f"{k}={env[k]}" for k in ("QT_PLUGIN_PATH", "QT_QPA_PLATFORM",
                                                   "XDG_RUNTIME_DIR") if k in env)
        commands.append((name, f"env -u QT_PLUGIN_PATH {given} /usr/bin/python3 {script} "
                               f"{major} once 1 {path}"))
    commands.append(("sunras.read", f"env PYTHONPATH={os.path.join(build, 'python')} "
                                    f"/usr/bin/python3 {module} {path}"))
    report = os.path.join(work, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(RUNS),
                    "--export-json", report] + [command for _, command in commands],
                   check=True, stdout=subprocess.DEVNULL)
    with open(report) as result:
        runs = json.load(result)["results"]
    return {name: (run["median"], run["stddev"]) for (name, _), run in zip(commands, runs)}


def max_rss(major, env, path):
    """The max RSS of a whole process reading path once, in MB (the most of
    three)."""
    return max(worker(major, env, "once", [path], timed=True)[1] for _ in range(3))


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

    for title, path in (("24-bit type 1", plain), ("24-bit run-length (type 2)", rle)):
        print(f"\n4000 x 4000 {title}, {os.path.getsize(path) / 2**20:.0f} MB file")
        target = 1.25 if path == plain else 1.5
        # In one process: QImage(FILE) and sunras.read(FILE) in turn.
        rows = []
        for name, major, env in readers(build):
            image, module = worker(major, env, "time", [path])[0][path]
            rows.append((name, image, module, max_rss(major, env, path)))
        for name, image, module, rss in rows:
            shown = "refused" if image is None else f"{image * 1000:8.1f} ms"
            beside = f", sunras.read {module * 1000:6.1f} ms in turn" if module else ""
            print(f"  {name:20s} QImage(FILE) {shown:>11s}{beside}; "
                  f"whole process max RSS {rss:4.0f} MB")
        kde = rows[2][1]
        for name, image, module, _ in rows[:2]:
            print(f"  {name} / sunras.read: {image / module:5.2f}x (target <= {target}x)")
            if kde is not None:
                print(f"  KDE kimg_ras / {name}: {kde / image:6.1f}x (target >= 20x)")
        # Whole processes side by side (start-up included).
        whole = whole_processes(build, work, path)
        print(f"  whole processes (hyperfine, median of {RUNS}, +- the standard deviation):")
        for name, (mean, stddev) in whole.items():
            refused = " (refused)" if name.startswith("KDE") and kde is None else ""
            print(f"    {name:20s} {mean * 1000:7.1f} ms +- {stddev * 1000:5.1f}{refused}")
        module = whole["sunras.read"][0]
        for name, _, _ in readers(build)[:2]:
            print(f"    {name} / sunras.read: {whole[name][0] / module:5.2f}x")
            if kde is not None:
                print(f"    KDE kimg_ras / {name}: {whole['KDE kimg_ras, Qt 5'][0] / whole[name][0]:5.1f}x")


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

#!/usr/bin/python3
"""Thumbnails as whole processes, side by side: each host asked for a
picture no larger than 128 x 128, which it makes while the rows arrive,
beside the same host of a baseline build (one from before scaled reads,
which decoded the whole picture and scaled it after):

  gdk-pixbuf-thumbnailer -s 128 FILE OUT.png   the gdk-pixbuf loader
  QImageReader(FILE).setScaledSize(...)         the Qt 5 plugin, from PyQt5
  sunras.read(FILE, max_size=128)               the Python module (this build)
  decode(bytes, {maxSize: 128}) in node         the web module (this build,
                                                when web/build has made it)

on a 4000 x 4000 24-bit photo-like file, plain and run-length, and on a
1.5 MB 1-bit run-length file that claims 16000 x 65535 pixels. Medians of
RUNS runs from one hyperfine run a file (the baseline's hostile runs: 2),
the ratio to the baseline, and each command's max RSS (GNU time).

usage: bench/thumbnail.py [BUILD_DIR] [BASELINE_BUILD_DIR]
  BUILD_DIR            default build/
  BASELINE_BUILD_DIR   a build of the loader and the Qt 5 plugin from
                       before (pixbufloader-sunras, sunras_qt5); left out
                       when not given
  RUNS=n               timed runs of each (10)
  BENCH_DIR=d          where the files go ($TMPDIR/sunras-thumbnail-bench)
"""
import json
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
BASELINE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
RUNS = int(os.environ.get("RUNS", "10"))
WORK = os.environ.get("BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                "sunras-thumbnail-bench"))
QUERY = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                       capture_output=True, text=True, check=True).stdout.strip()
PYTHON = "/usr/bin/python3"

QT_READ = ("import sys; from PyQt5.QtCore import QSize; "
           "from PyQt5.QtGui import QGuiApplication, QImageReader; app = QGuiApplication([]); "
           "r = QImageReader(sys.argv[1]); s = r.size(); k = 128 / max(s.width(), s.height()); "
           "r.setScaledSize(QSize(max(1, round(s.width() * k)), max(1, round(s.height() * k)))); "
           "assert not r.read().isNull()")
PY_READ = "import sys, sunras; sunras.read(sys.argv[1], max_size=128)"
NODE_READ = ("import { decode } from '%s'; import { readFileSync } from 'node:fs'; "
             "await decode(readFileSync(process.argv[1]), { maxSize: 128 });")


def make_files():
    """The three files, made once."""
    os.makedirs(WORK, exist_ok=True)
    files = {name: os.path.join(WORK, name) for name in ("photo.ras", "photo-rle.ras", "huge.ras")}
    if not all(os.path.exists(path) for path in files.values()):
        script = (
            "import sys, numpy as np, sunras\n"
            "y, x = np.mgrid[0:4000, 0:4000]\n"
            "base = np.stack([x * 255 // 3999, y * 255 // 3999, (x + y) * 127 // 7998], axis=-1)\n"
            "noise = np.random.default_rng(1).integers(-8, 9, (4000, 4000, 3))\n"
            "picture = np.clip(base + noise, 0, 255).astype(np.uint8)\n"
            "sunras.write(sys.argv[1], picture, depth=24)\n"
            "sunras.write(sys.argv[2], picture, depth=24, rle=True)\n")
        subprocess.run([PYTHON, "-c", script, files["photo.ras"], files["photo-rle.ras"]],
                       env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), check=True)
        black = 32767 * 2000
        stream = (b"\x80\xff\xff" * (black // 256) + b"\xff" * (black % 256) +
                  b"\x80\xff\x00" * ((65535 * 2000 - black) // 256))
        with open(files["huge.ras"], "wb") as out:
            out.write(struct.pack(">8I", 0x59A66A95, 16000, 65535, 1, len(stream), 2, 0, 0))
            out.write(stream)
    return files


def commands(build, label, file):
    """(name, argv) of each host of build on file."""
    cache = os.path.join(WORK, f"loaders-{label}.cache")
    with open(cache, "w") as out:
        subprocess.run([QUERY, os.path.join(build, "gdk-pixbuf", "libpixbufloader-sunras.so")],
                       stdout=out, check=True)
    found = [
        (f"gdk-pixbuf-thumbnailer ({label})",
         ["env", f"GDK_PIXBUF_MODULE_FILE={cache}", "gdk-pixbuf-thumbnailer", "-s", "128", file,
          os.path.join(WORK, f"thumbnail-{label}.png")]),
        (f"Qt 5 scaled read ({label})",
         ["env", f"QT_PLUGIN_PATH={os.path.join(build, 'qt', 'qt5', 'plugins')}",
          "QT_QPA_PLATFORM=offscreen", PYTHON, "-c", QT_READ, file]),
    ]
    if label == "this build":
        found.append(("sunras.read(max_size=128)",
                      ["env", f"PYTHONPATH={os.path.join(build, 'python')}", PYTHON, "-c",
                       PY_READ, file]))
        module = os.path.join(ROOT, "web", "sunras.js")
        if os.path.exists(os.path.join(ROOT, "web", "dist", "sunras-module.wasm")):
            found.append(("web decode({maxSize: 128})",
                          ["node", "--input-type=module", "-e", NODE_READ % module, file]))
    return found


def peak_mb(argv):
    report = os.path.join(WORK, "rss")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *argv],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(report) as measured:
        return int(measured.read().split()[-1]) / 1024


def medians(named, runs):
    """Median seconds of each command, from one hyperfine run."""
    export = os.path.join(WORK, "hyperfine.json")
    quoted = [subprocess.list2cmdline(argv) for _name, argv in named]
    subprocess.run(["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--export-json",
                    export, *quoted], stdout=subprocess.DEVNULL, check=True)
    with open(export) as results:
        return [result["median"] for result in json.load(results)["results"]]


def main():
    files = make_files()
    print(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}; RUNS={RUNS}")
    for name, file in files.items():
        current = commands(BUILD, "this build", file)
        before = commands(BASELINE, "baseline", file) if BASELINE else []
        runs = 2 if name == "huge.ras" else RUNS
        times = medians(current, RUNS) + (medians(before, runs) if before else [])
        named = current + before
        print(f"\n{name} ({os.path.getsize(file) / 1e6:.1f} MB)")
        print(f"  {'command':34} {'median':>10} {'vs baseline':>12} {'max RSS':>10}")
        for i, (label, argv) in enumerate(named):
            ratio = ""
            twin = label.replace("this build", "baseline")
            if twin != label and any(n == twin for n, _a in named):
                ratio = f"{times[i] / times[[n for n, _a in named].index(twin)]:.2f}x"
            print(f"  {label:34} {times[i] * 1000:8.0f} ms {ratio:>12} {peak_mb(argv):7.0f} MB")


if __name__ == "__main__":
    main()

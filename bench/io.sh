#!/bin/bash
# Whole-process time and memory of the sunras tool, beside `cat` of the same
# input into an existing output file, timed in the same run:
#   decode   raster files (24-bit plain and run-length, 8-bit gray and
#            palette, 1-bit, 32-bit) to PPM/PGM/PBM, PAM and PNG
#   encode   PPM/PGM/PBM, PAM and PNG to raster files, with --depth given
#            and chosen by the tool, plain rows and --rle
# For each command it prints the median time, the median time of
# `cat INPUT > OUTPUT`, their ratio, the ratio of their processor times
# (user + system), and the largest maximum resident set
# size of the command's runs, beside the targets: type 1 loads and saves at
# most 32 MB; run-length ones at most the filter's own buffers (the decoded
# picture on load; picture and encoded stream on save) plus 32 MB; decode of
# 24-bit plain rows to PPM and encode of a PPM at --depth 24 within 1.25x
# of cat.
#
# usage: bench/io.sh [BUILD_DIR]
#   BUILD_DIR   holds tool/sunras (build/)
#   SIZES       square picture sizes ("4000 16000")
#   RUNS        timed runs of each command at 4000 x 4000 and below (5);
#               larger sizes run once (RUNS_LARGE, 1)
#   HUGE=1      also a 30000 x 30000 gray picture, decoded and encoded
#               (the memory check of a picture far larger than 32 MB)
#   ONLY        a regular expression: only the cases whose names match
#   IO_DIR      where pictures and outputs go ($TMPDIR/sunras-io); the
#               pictures stay there for the next run
# Needs Debian's python3 with numpy and Pillow (python3-numpy, python3-pil).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sunras=$build/tool/sunras
dir=${IO_DIR:-${TMPDIR:-/tmp}/sunras-io}
mkdir -p "$dir"
sizes=${SIZES:-4000 16000}
if [ "${HUGE:-0}" = 1 ]; then sizes="$sizes 30000g"; fi

exec /usr/bin/python3 - "$sunras" "$dir" "${RUNS:-5}" "${RUNS_LARGE:-1}" "${ONLY:-}" $sizes <<'PY'
import os
import re
import statistics
import struct
import subprocess
import sys
import time

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the pictures are our own

sunras, folder, runs_small, runs_large, only = sys.argv[1:6]
sizes = sys.argv[6:]
runs_small, runs_large = int(runs_small), int(runs_large)
MB = 1 << 20
BLOCK = 256  # rows generated at a time


def raster_header(width, height, depth, length, kind=1, map_type=0, map_length=0):
    return struct.pack(">8I", 0x59A66A95, width, height, depth, length, kind, map_type, map_length)


def even(n):
    return (n + 1) // 2 * 2


# Pictures, generated a block of rows at a time so that making them holds
# little memory: photo-like RGB (gradients with grain), flat gray panels (a
# screenshot) and a line drawing.
def photo_rows(width, height, y0, count):
    rng = np.random.default_rng(y0)
    x = np.arange(width, dtype=np.uint32)[None, :]
    y = np.arange(y0, y0 + count, dtype=np.uint32)[:, None]
    rows = np.empty((count, width, 3), dtype=np.uint8)
    grain = rng.integers(0, 24, size=(count, width, 3), dtype=np.uint32)
    rows[:, :, 0] = ((x * 231) // width + grain[:, :, 0]) & 255
    rows[:, :, 1] = ((y * 231) // height + grain[:, :, 1]) & 255
    rows[:, :, 2] = (((x + y) * 231) // (width + height) + grain[:, :, 2]) & 255
    return rows


def gray_rows(width, height, y0, count):
    x = np.arange(width, dtype=np.uint32)[None, :]
    y = np.arange(y0, y0 + count, dtype=np.uint32)[:, None]
    return (((x * 20) // width) * 53 + ((y * 15) // height) * 97).astype(np.uint8)


def drawing_rows(width, height, y0, count):
    x = np.arange(width, dtype=np.int64)[None, :]
    y = np.arange(y0, y0 + count, dtype=np.int64)[:, None]
    black = (x % 64 < 2) | (y % 64 < 2) | ((x - y) % 97 == 0)
    return np.packbits(black, axis=1)  # 1 black, the leftmost pixel high


def write_file(path, header, rows_of, width, height, transform, pad_to=None):
    if os.path.exists(path):
        return
    with open(path + ".part", "wb") as out:
        out.write(header)
        for y0 in range(0, height, BLOCK):
            count = min(BLOCK, height - y0)
            block = transform(rows_of(width, height, y0, count)).reshape(count, -1)
            if pad_to is not None and block.shape[1] < pad_to:
                block = np.pad(block, ((0, 0), (0, pad_to - block.shape[1])))
            out.write(block.tobytes())
    os.replace(path + ".part", path)


def make_pictures(width, height, gray_only):
    tag = f"{width}x{height}"
    p = lambda name: os.path.join(folder, f"{name}-{tag}")
    same = lambda rows: rows
    files = {}
    # Gray and 1-bit pictures, as PNM and raster files.
    write_file(p("gray.pgm"), b"P5\n%d %d\n255\n" % (width, height), gray_rows, width, height, same)
    files["gray.pgm"] = p("gray.pgm")
    write_file(p("gray.ras"), raster_header(width, height, 8, even(width) * height), gray_rows,
               width, height, same, even(width))
    files["gray.ras"] = p("gray.ras")
    if gray_only:
        return files
    write_file(p("bw.pbm"), b"P4\n%d %d\n" % (width, height), drawing_rows, width, height, same)
    files["bw.pbm"] = p("bw.pbm")
    bw_row = (width + 7) // 8
    write_file(p("bw.ras"), raster_header(width, height, 1, even(bw_row) * height), drawing_rows,
               width, height, same, even(bw_row))
    files["bw.ras"] = p("bw.ras")
    # RGB: PPM, PAM, 24-bit (blue, green, red) and 32-bit (pad first) raster
    # files, an 8-bit raster file with a color map of 256 entries.
    write_file(p("photo.ppm"), b"P6\n%d %d\n255\n" % (width, height), photo_rows, width, height, same)
    files["photo.ppm"] = p("photo.ppm")
    pam = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % (width, height)
    write_file(p("photo.pam"), pam, photo_rows, width, height, same)
    files["photo.pam"] = p("photo.pam")
    write_file(p("photo24.ras"), raster_header(width, height, 24, even(3 * width) * height),
               photo_rows, width, height, lambda r: r[:, :, ::-1], even(3 * width))
    files["photo24.ras"] = p("photo24.ras")

    def pad_first(rows):
        out = np.zeros(rows.shape[:2] + (4,), dtype=np.uint8)
        out[:, :, 1:] = rows[:, :, ::-1]
        return out

    write_file(p("photo32.ras"), raster_header(width, height, 32, 4 * width * height),
               photo_rows, width, height, pad_first)
    files["photo32.ras"] = p("photo32.ras")
    levels = np.arange(256, dtype=np.uint32)
    color_map = np.concatenate([(levels * 7) & 255, (levels * 13) & 255, 255 - levels]).astype(np.uint8)
    write_file(p("palette.ras"),
               raster_header(width, height, 8, even(width) * height, 1, 1, 768) + color_map.tobytes(),
               photo_rows, width, height, lambda r: r[:, :, 0], even(width))
    files["palette.ras"] = p("palette.ras")
    # PNG inputs, through Pillow (the whole picture, once), and a run-length
    # raster file, through the tool.
    for name, source in (("photo.png", "photo.ppm"), ("gray.png", "gray.pgm")):
        if not os.path.exists(p(name)):
            Image.open(p(source)).save(p(name) + ".part", "PNG", compress_level=3)
            os.replace(p(name) + ".part", p(name))
        files[name] = p(name)
    if not os.path.exists(p("photo24-rle.ras")):
        subprocess.run([sunras, "encode", "--rle", "--depth", "24", p("photo.ppm"),
                        p("photo24-rle.ras")], check=True)
    files["photo24-rle.ras"] = p("photo24-rle.ras")
    return files


# The cases: name, input, sunras arguments before the input, output
# extension, the kind of memory target.
DECODES = [
    ("decode 24-bit type 1 -> ppm", "photo24.ras", [], "ppm", "plain"),
    ("decode 24-bit type 1 -> pam", "photo24.ras", [], "pam", "plain"),
    ("decode 24-bit type 1 -> png", "photo24.ras", [], "png", "plain"),
    ("decode 24-bit rle -> ppm", "photo24-rle.ras", [], "ppm", "rle-load"),
    ("decode 24-bit rle -> png", "photo24-rle.ras", [], "png", "rle-load"),
    ("decode 32-bit type 1 -> ppm", "photo32.ras", [], "ppm", "plain"),
    ("decode 32-bit type 1 -> pam", "photo32.ras", [], "pam", "plain"),
    ("decode 32-bit --pad first -> png", "photo32.ras", ["--pad", "first"], "png", "plain"),
    ("decode 8-bit palette -> ppm", "palette.ras", [], "ppm", "plain"),
    ("decode 8-bit gray -> pgm", "gray.ras", [], "pgm", "plain"),
    ("decode 8-bit gray -> pam", "gray.ras", [], "pam", "plain"),
    ("decode 8-bit gray -> png", "gray.ras", [], "png", "plain"),
    ("decode 1-bit -> pbm", "bw.ras", [], "pbm", "plain"),
    ("decode 1-bit -> pam", "bw.ras", [], "pam", "plain"),
    ("decode 1-bit -> png", "bw.ras", [], "png", "plain"),
]
ENCODES = [
    ("encode ppm --depth 24", "photo.ppm", ["--depth", "24"], "plain"),
    ("encode ppm (depth chosen)", "photo.ppm", [], "plain"),
    ("encode ppm --depth 24 --rle", "photo.ppm", ["--depth", "24", "--rle"], "rle-save"),
    ("encode ppm --rle (depth chosen)", "photo.ppm", ["--rle"], "rle-save"),
    ("encode pam --depth 24", "photo.pam", ["--depth", "24"], "plain"),
    ("encode pam (depth chosen)", "photo.pam", [], "plain"),
    ("encode png --depth 24", "photo.png", ["--depth", "24"], "plain"),
    ("encode png (depth chosen)", "photo.png", [], "plain"),
    ("encode png --depth 24 --rle", "photo.png", ["--depth", "24", "--rle"], "rle-save"),
    ("encode pgm --depth 8", "gray.pgm", ["--depth", "8"], "plain"),
    ("encode pgm (depth chosen)", "gray.pgm", [], "plain"),
    ("encode pgm --rle", "gray.pgm", ["--rle"], "rle-save"),
    ("encode gray png (depth chosen)", "gray.png", [], "plain"),
    ("encode pbm (depth chosen)", "bw.pbm", [], "plain"),
]
HUGE_CASES = {"decode 8-bit gray -> pgm", "decode 8-bit gray -> png", "encode pgm (depth chosen)",
              "encode pgm --depth 8"}
RATIO_TARGETS = {"decode 24-bit type 1 -> ppm": 1.25, "encode ppm --depth 24": 1.25}


def run_once(command, output):
    """Wall time, processor time (user and system) and maximum resident set
    size (bytes) of one run whose standard output goes to output (None: to
    /dev/null). The size comes from GNU time, which starts the command from
    a small process of its own: a child of this Python process would count
    Python's pages too."""
    report = os.path.join(folder, "rss")
    start = time.perf_counter()
    sink = os.open(output if output else os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command, stdout=sink,
                             stderr=subprocess.PIPE)
    message = child.stderr.read().decode(errors="replace").strip()
    _, status, usage = os.wait4(child.pid, 0)
    os.close(sink)
    elapsed = time.perf_counter() - start
    child.stderr.close()
    with open(report) as f:
        peak = int(f.read().split()[-1]) * 1024
    return elapsed, usage.ru_utime + usage.ru_stime, peak, os.waitstatus_to_exitcode(status), message


def measure(command, output, cat_input, runs):
    """Runs the command and `cat cat_input > cat_output` alternately, once
    untimed, then runs times each. Medians of wall and processor time of
    both, the command's largest RSS, and its failure message if any."""
    cat_output = os.path.join(folder, "out-cat")
    ours, cats, ours_cpu, cats_cpu, rss = [], [], [], [], 0
    for i in range(runs + 1):
        elapsed, cpu, peak, status, message = run_once(command, None)
        if status not in (0, 3):
            return None, message or f"exit status {status}"
        # The shell truncates the existing output and cat copies into it, both
        # in the timed processes, as on a command line.
        cat_elapsed, cat_cpu, _, _, _ = run_once(
            ["sh", "-c", 'exec cat "$0" > "$1"', cat_input, cat_output], None)
        if i == 0 and runs > 1:
            continue
        ours.append(elapsed)
        cats.append(cat_elapsed)
        ours_cpu.append(cpu)
        cats_cpu.append(cat_cpu)
        rss = max(rss, peak)
    median = statistics.median
    return (median(ours), median(cats), median(ours_cpu), median(cats_cpu), rss), None


def filter_buffers(kind, width, height, depth):
    line = even((width * depth + 7) // 8)
    if kind == "rle-load":
        return (height + 1) * line
    if kind == "rle-save":
        # The picture's rows and the encoded stream (at most twice as long,
        # though only the bytes written are touched).
        return 3 * height * line
    return 0


print(f"cores: {os.cpu_count()}; sunras: {sunras}")
print("times: medians in seconds; 'x cat' = sunras / cat of the same input into an existing file;")
print("'cpu x' = the same ratio of processor time (user + system), which a busy machine")
print("disturbs less than wall time;")
print("RSS: largest maximum resident set size of the runs, MB; limit: 32 MB, plus the filter's")
print("own buffers for run-length loads and saves")
for size in sizes:
    gray_only = size.endswith("g")
    side = int(size.rstrip("g"))
    files = make_pictures(side, side, gray_only)
    runs = runs_small if side <= 4000 else runs_large
    print(f"\n{side} x {side}  ({runs} timed run{'s' if runs > 1 else ''} each)")
    print(f"  {'case':<36}{'sunras':>9}{'cat':>9}{'x cat':>8}{'cpu x':>8}{'RSS':>9}{'limit':>8}  verdict")
    cases = [(n, i, a, e, k, "decode") for n, i, a, e, k in DECODES]
    cases += [(n, i, a, "ras", k, "encode") for n, i, a, k in ENCODES]
    for name, source, args, extension, kind, command in cases:
        if gray_only and name not in HUGE_CASES:
            continue
        if only and not re.search(only, name):
            continue
        output = os.path.join(folder, f"out.{extension}")
        depth = {"photo24": 24, "photo24-rle": 24, "gray": 8, "photo": 24}.get(
            source.split(".")[0], 8)
        line = [sunras, command] + args + [files[source], output]
        figures, failure = measure(line, None, files[source], runs)
        if failure:
            print(f"  {name:<36}  failed: {failure.splitlines()[-1][:60]}")
            continue
        ours, cat, ours_cpu, cat_cpu, rss = figures
        limit = 32 * MB + filter_buffers(kind, side, side, depth)
        verdicts = []
        verdicts.append("RSS ok" if rss <= limit else "RSS OVER")
        if name in RATIO_TARGETS:
            target = RATIO_TARGETS[name]
            verdicts.append(f"time {'ok' if ours / cat <= target else 'OVER'} ({target}x)")
        cpu_ratio = f"{ours_cpu / cat_cpu:7.2f}x" if cat_cpu > 0 else "      -"
        print(f"  {name:<36}{ours:9.3f}{cat:9.3f}{ours / cat:7.2f}x{cpu_ratio}{rss / MB:9.1f}"
              f"{limit / MB:8.0f}  {', '.join(verdicts)}", flush=True)
PY

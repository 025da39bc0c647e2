#!/bin/bash
# Times sunras decode and sunras encode, file to file, on pictures of 1, 16,
# 64 and 256 megapixels (8-bit gray and 24-bit RGB; type 1 and run-length
# files), and prints the time per megapixel and the most memory each
# process held (max RSS), beside the targets: time per megapixel within
# +-25% from 16 to 256 MP, and type 1 RSS flat (the 256 MP figure within
# 25% of the 16 MP one).
#
# Each job is also timed on a 1 x 1 picture: what a process of that job
# costs whatever the picture (starting the program, loading its libraries,
# opening and renaming files), 3 to 5 ms here. The time per megapixel is
# shown as measured and net of that start-up, and the targets are judged
# on the net figure, which is what grows with the picture; at 16 MP the
# start-up alone is up to a third of an 8-bit job.
#
# usage: bench/scale.sh [BUILD_DIR]
#   BUILD_DIR  holds tool/sunras (build/)
#   RUNS=n     timed runs of each command (5); the median is shown
#   SIZES="1 16 64 256"  megapixels
#   SCALE_DIR  where pictures and outputs go ($TMPDIR/sunras-scale); each
#              picture and output is deleted when done with (a 256 MP RGB
#              picture and its outputs take about 2.4 GB at once)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sunras=$build/tool/sunras
runs=${RUNS:-5}
sizes=${SIZES:-1 16 64 256}
dir=${SCALE_DIR:-${TMPDIR:-/tmp}/sunras-scale}
python=/usr/bin/python3
mkdir -p "$dir"
cd "$dir"
rm -f results.txt

# make_picture FILE SIDE CHANNELS: a SIDE x SIDE photo-like PGM or PPM,
# written a band of rows at a time.
make_picture() {
  "$python" - "$@" <<'PY'
import sys
import numpy as np
path, side, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
band = 500
x = np.arange(side, dtype=np.float32)[None, :, None]
c = np.arange(channels, dtype=np.float32)[None, None, :] * 0.9
noise = np.random.default_rng(7)
with open(path, "wb") as out:
    out.write(f"{'P5' if channels == 1 else 'P6'}\n{side} {side}\n255\n".encode())
    for top in range(0, side, band):
        y = np.arange(top, min(side, top + band), dtype=np.float32)[:, None, None]
        v = (128 + 70 * np.sin(x * 0.004 + c) * np.cos(y * 0.003 - c)
             + 40 * np.sin((x + y) * 0.0021 + 2 * c))
        v += noise.integers(-2, 3, size=v.shape)
        out.write(np.clip(v, 0, 255).astype(np.uint8).tobytes())
PY
}

# timed LABEL MP COMMAND... OUTPUT: runs the command RUNS times after one
# untimed run, and records the median wall-clock seconds and the largest
# max RSS (from wait4). The output is removed before every run (untimed),
# as compare.sh does: over an
# existing file, ext4 writes the whole new file out before the rename that
# replaces it returns, a cost of the disk that grows with the file and
# varies from run to run.
timed() {
  "$python" - "$runs" "$@" >> results.txt <<'PY'
import os
import statistics
import subprocess
import sys
import time
runs, label, mp, command = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
times, rss = [], 0
# One untimed run first, as compare.sh has hyperfine do: the first process
# of a burst starts measurably slower (the processor waking, the program's
# pages), which would count against the smallest pictures most.
for run in range(-1, runs):
    if os.path.exists(command[-1]):
        os.remove(command[-1])
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit(f"{label}: {' '.join(command)} failed")
    if run < 0:
        continue
    times.append(time.perf_counter() - start)
    rss = max(rss, usage.ru_maxrss)
print(label, mp, statistics.median(times), rss)
PY
}

# Size 0 stands for the 1 x 1 picture of the start-up figures.
for mp in 0 $sizes; do
  side=$("$python" -c "import math; print(max(1, round(math.sqrt($mp * 1e6))))")
  for depth in 8 24; do
    if [ "$depth" = 8 ]; then source=picture.pgm; channels=1; else source=picture.ppm; channels=3; fi
    make_picture "$source" "$side" "$channels"
    for type in 1 2; do
      flag=""; [ "$type" = 2 ] && flag="--rle"
      timed "encode-${depth}bit-type$type" "$mp" "$sunras" encode $flag "$source" out.ras
      timed "decode-${depth}bit-type$type" "$mp" "$sunras" decode --format pnm out.ras out.pnm
      rm -f out.ras out.pnm
    done
    rm -f "$source"
  done
done

"$python" - "$(nproc)" <<'PY'
import sys
rows = {}
for line in open("results.txt"):
    label, mp, seconds, kb = line.split()
    rows.setdefault(label, {})[float(mp)] = (float(seconds), int(kb))
print(f"cores: {sys.argv[1]}; median seconds of each process; max RSS in MB")
sizes = sorted({mp for per in rows.values() for mp in per if mp > 0})
startup = {label: per.get(0.0, (0.0, 0))[0] for label, per in rows.items()}


def net(label, mp):
    return rows[label][mp][0] - startup[label]


def table(title, per_mp):
    print(f"\n{title}")
    print(f"{'job':<22}" + "".join(f"{f'{mp:g} MP':>22}" for mp in sizes))
    for label, per in rows.items():
        cells = []
        for mp in sizes:
            seconds, kb = per.get(mp, (float("nan"), 0))
            cells.append(f"{1000 * per_mp(label, mp) / mp:9.2f} ms {kb / 1024:7.0f} MB")
        print(f"{label:<22}" + "".join(f"{cell:>22}" for cell in cells))


print("\nstart-up (the job on a 1 x 1 picture):")
for label in rows:
    print(f"  {label:<22}{1000 * startup[label]:6.2f} ms")
table("ms per megapixel as measured", lambda label, mp: rows[label][mp][0])
table("ms per megapixel net of start-up", net)
print("\ntargets (16 MP against 256 MP; time net of start-up, as measured in brackets):")
for label, per in rows.items():
    if 16 not in per or 256 not in per:
        continue
    (t16, r16), (t256, r256) = per[16], per[256]
    drift = (net(label, 256) / 256) / (net(label, 16) / 16) - 1
    raw = (t256 / 256) / (t16 / 16) - 1
    print(f"  {label:<22} time per MP {drift:+6.0%} ({raw:+4.0%}) "
          f"{'met' if abs(drift) <= 0.25 else 'MISSED'}", end="")
    if "type1" in label:
        growth = r256 / r16 - 1
        print(f"   RSS {growth:+6.0%} {'met' if growth <= 0.25 else 'MISSED'}", end="")
    print()
PY

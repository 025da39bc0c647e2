#!/bin/bash
# The page's decoding against the native module, on the same files: a
# 4000 x 4000 24-bit photo, plain (type 1) and run-length coded (type 2),
# decoded by sunras.read (Python, in process: the median of RUNS runs) and
# by the page in headless chromium (web/bench.js: the Web Worker's decode,
# bytes in and pixels back, and bytes in and an ImageBitmap back as the page
# shows files, the median of 5 each), with the ratios against the
# targets (type 1 within 2.5x, type 2 within 3x) and the longest the page's
# thread was busy meanwhile (long tasks; the longest gap between frames).
#
# usage: bench/web.sh [BUILD_DIR]
#   BUILD_DIR    the native build: tool/sunras, bench/make_pictures
#                and the Python module (build/); the module for the page is
#                built by web/build (build-wasm/)
#   RUNS=n       timed runs of sunras.read (7)
#   BENCH_DIR=d  where the files go ($TMPDIR/sunras-web-bench)
# Needs chromium and web/node_modules (npm ci in web/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/sunras-web-bench}
mkdir -p "$dir"

"$root/web/build" >/dev/null
if [ ! -f "$dir/photo.ppm" ]; then
  "$build/bench/make_pictures" "$dir" 1 >/dev/null
  rm -f "$dir/screen.pgm" "$dir/drawing.pbm"
fi
"$build/tool/sunras" encode -q --depth 24 "$dir/photo.ppm" "$dir/photo-type1.ras"
"$build/tool/sunras" encode -q --depth 24 --rle "$dir/photo.ppm" "$dir/photo-type2.ras"

native=$(PYTHONPATH="$build/python" /usr/bin/python3 - "$dir" "${RUNS:-7}" <<'PY'
import json, statistics, sys, time
import sunras
folder, runs = sys.argv[1], int(sys.argv[2])
times = {}
for name in ("photo-type1.ras", "photo-type2.ras"):
    path = f"{folder}/{name}"
    sunras.read(path)
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        sunras.read(path)
        samples.append((time.perf_counter() - start) * 1000)
    times[name] = statistics.median(samples)
print(json.dumps(times))
PY
)
page=$(SUNRAS_BENCH_SCREENSHOT="${SUNRAS_BENCH_SCREENSHOT:-}" node "$root/web/test/bench-page.mjs" \
       "$dir/photo-type1.ras" "$dir/photo-type2.ras")

/usr/bin/python3 - "$native" "$page" "$(nproc)" <<'PY'
import json, sys
native, page, cores = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
targets = {"photo-type1.ras": 2.5, "photo-type2.ras": 3.0}
print(f"{cores} cores here; the browser reports {page['cores']}")
print("page: the first file a new worker decodes, and the median of the 4 after it (later files)")
print(f"{'file':16} {'sunras.read':>11} {'':6} {'page, pixels':>13} {'ratio':>6} {'page, bitmap':>13} {'ratio':>6} "
      f"{'target':>6} {'longest task':>12} {'frame gap':>9}")
for row in page["rows"]:
    name = row["name"]
    for label, pixels, bitmap in (("first", row["firstMs"], row["bitmapFirstMs"]),
                                  ("later", row["ms"], row["bitmapMs"])):
        print(f"{name:16} {native[name]:8.1f} ms {label:6} {pixels:10.1f} ms {pixels / native[name]:5.2f}x "
              f"{bitmap:10.1f} ms {bitmap / native[name]:5.2f}x {targets[name]:5.1f}x "
              f"{row['longTask']:9.0f} ms {row['frameGap']:6.0f} ms")
PY

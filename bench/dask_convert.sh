#!/bin/bash
# Times examples/dask_convert.py on a LocalCluster of JOBS worker processes
# beside `sunras decode -j JOBS` of the same FILES raster files to PNG, as
# whole processes (the cluster's start and stop included), RUNS times each,
# and prints the medians, their ratio and the max RSS of the largest
# process.
#
# usage: bench/dask_convert.sh [BUILD_DIR]
#   BUILD_DIR  holds tool/sunras and python/sunras (build/)
#   FILES=n    raster files (200)
#   SIZE=n     their width and height (1000)
#   JOBS=n     worker processes and tool threads (2)
#   RUNS=n     runs of each (3)
#   DASK_DIR   where the pictures and outputs go ($TMPDIR/sunras-dask)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build=$(cd "${1:-$root/build}" && pwd)
sunras=$build/tool/sunras
files=${FILES:-200}
size=${SIZE:-1000}
jobs=${JOBS:-2}
runs=${RUNS:-3}
dir=${DASK_DIR:-${TMPDIR:-/tmp}/sunras-dask}
rm -rf "$dir"
mkdir -p "$dir/ppm" "$dir/ras"

# Pictures with runs and noise (bench/lib.sh), half of them run-length
# encoded.
noisy_ppms "$dir/ppm" "$files" "$size"
"$sunras" encode -q "$dir"/ppm/p*[02468].ppm -o "$dir/ras"
"$sunras" encode -q --rle "$dir"/ppm/p*[13579].ppm -o "$dir/ras"
rm -rf "$dir/ppm"

# timed COMMAND...: seconds and max RSS (kB) of one run, into a fresh out/.
timed() {
  rm -rf "$dir/out" && mkdir "$dir/out"
  /usr/bin/time -f "%e %M" -o "$dir/time" "$@" >/dev/null 2>&1
  cat "$dir/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A seconds rss
for ((run = 0; run < runs; run++)); do
  read -r s m < <(timed "$sunras" decode -q -j "$jobs" "$dir"/ras/*.ras -o "$dir/out")
  seconds[tool]+="$s " rss[tool]=$m
  read -r s m < <(timed env PYTHONPATH="$build/python" /usr/bin/python3 \
    "$root/examples/dask_convert.py" -q --workers "$jobs" -o "$dir/out" "$dir/ras")
  seconds[dask]+="$s " rss[dask]=$m
done

echo "$files raster files of $size x $size, 24-bit (plain and run-length) to PNG;" \
     "$(nproc) cores; $jobs jobs; median of $runs runs"
tool=$(tr ' ' '\n' <<<"${seconds[tool]}" | sed '/^$/d' | median)
dask=$(tr ' ' '\n' <<<"${seconds[dask]}" | sed '/^$/d' | median)
printf '%-44s %8s %10s\n' "" "s" "RSS (MB)"
printf '%-44s %8.2f %10.0f\n' "sunras decode -j $jobs" "$tool" "$((rss[tool] / 1024))"
printf '%-44s %8.2f %10.0f\n' "dask_convert.py, LocalCluster of $jobs processes" "$dask" \
  "$((rss[dask] / 1024))"
awk -v a="$dask" -v b="$tool" 'BEGIN { printf "dask_convert / sunras decode: %.2fx\n", a / b }'

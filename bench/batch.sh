#!/bin/bash
# Times batches of the sunras tool on threads: FILES pictures of SIZE x SIZE
# pixels (24-bit, plain and run-length), decoded to PNG and PPM and encoded
# back, with -j 1 and with -j JOBS, and prints the time of each, the max RSS
# and the speed-up.
#
# usage: bench/batch.sh [BUILD_DIR]
#   BUILD_DIR  holds tool/sunras (build/)
#   FILES=n    pictures in the batch (64)
#   SIZE=n     their width and height (2000)
#   JOBS=n     threads of the parallel run (the number of cores)
#   BATCH_DIR  where the pictures and outputs go ($TMPDIR/sunras-batch)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build=$(cd "${1:-$root/build}" && pwd)
sunras=$build/tool/sunras
files=${FILES:-64}
size=${SIZE:-2000}
jobs=${JOBS:-$(nproc)}
dir=${BATCH_DIR:-${TMPDIR:-/tmp}/sunras-batch}
rm -rf "$dir"
mkdir -p "$dir/ppm" "$dir/ras" "$dir/rle" "$dir/out"

# Pictures with runs and noise (bench/lib.sh).
noisy_ppms "$dir/ppm" "$files" "$size"
"$sunras" encode -q "$dir"/ppm/*.ppm -o "$dir/ras"
"$sunras" encode -q --rle "$dir"/ppm/*.ppm -o "$dir/rle"

# timed LABEL COMMAND...: prints seconds and max RSS (MB) of one run.
timed() {
  local label=$1
  shift
  rm -rf "$dir/out" && mkdir "$dir/out"
  /usr/bin/time -f "%e %M" -o "$dir/time" "$@"
  read -r seconds rss < "$dir/time"
  echo "$label $seconds $rss"
}

echo "$files pictures of $size x $size, 24-bit; $(nproc) cores; -j 1 against -j $jobs"
printf '%-28s %10s %10s %10s %10s %8s\n' "batch" "-j 1 (s)" "RSS (MB)" "-j $jobs (s)" "RSS (MB)" "speed-up"
for case in "decode type 1 to PNG|decode -q ras/*.ras -o out" \
            "decode type 1 to PPM|decode -q --format ppm ras/*.ras -o out" \
            "decode type 2 to PPM|decode -q --format ppm rle/*.ras -o out" \
            "encode PPM to type 1|encode -q ppm/*.ppm -o out" \
            "encode PPM to type 2|encode -q --rle ppm/*.ppm -o out"; do
  label=${case%%|*}
  args=${case#*|}
  cd "$dir"
  # shellcheck disable=SC2086
  read -r _ one rss1 < <(timed x "$sunras" $args -j 1)
  # shellcheck disable=SC2086
  read -r _ many rssN < <(timed x "$sunras" $args -j "$jobs")
  awk -v l="$label" -v a="$one" -v b="$rss1" -v c="$many" -v d="$rssN" 'BEGIN {
    printf "%-28s %10.2f %10.0f %10.2f %10.0f %7.1fx\n", l, a, b / 1024, c, d / 1024, a / c }'
done

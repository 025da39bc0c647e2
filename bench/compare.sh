#!/bin/bash
# Times whole processes side by side on large pictures, file to file:
#   sunras decode       against rasttopnm, ImageMagick convert, gm convert,
#                       a Pillow load and FFmpeg (each writing PNM: PPM, PGM
#                       or PBM)
#   sunras encode       (plain rows and --rle) against pnmtorast -standard,
#                       pnmtorast -rle, ImageMagick convert and gm convert
# and prints the median of each, its max RSS, and how many times faster
# sunras is than each peer (a ratio above 1: sunras is faster), and than the
# fastest peer beside the target of 3x. The pictures: a 24-bit photo, an 8-bit gray
# screenshot, a 1-bit drawing, a flat picture of 16 colors and the photo
# reduced to 256 colors (8-bit palettes); each is decoded from type 1 and
# run-length files and encoded to both. The palette pictures are also
# encoded at the depth sunras chooses (from PPM and indexed PNG), and
# decoded to PNG (indexed by sunras).
#
# usage: bench/compare.sh [BUILD_DIR]
#   BUILD_DIR    holds tool/sunras and bench/make_pictures (build/)
#   RUNS=n       timed runs of each command (5), after one warm-up run
#   SCALE=n      picture heights times n (1: 4000 x 4000 photo, 6000 x 4000
#                screenshot, 8000 x 8000 drawing)
#   JOBS=regex   only the jobs whose names match (decode-photo_t1, ...)
#   COMPARE_DIR  where the pictures and outputs go ($TMPDIR/sunras-compare)
# Needs hyperfine, netpbm, imagemagick, graphicsmagick, python3-pil, ffmpeg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sunras=$build/tool/sunras
runs=${RUNS:-5}
dir=${COMPARE_DIR:-${TMPDIR:-/tmp}/sunras-compare}
mkdir -p "$dir"
cd "$dir"
export MAGICK_CONFIGURE_PATH=$root/bench
python=/usr/bin/python3

if [ ! -f "pictures-${SCALE:-1}" ]; then
  "$build/bench/make_pictures" . "${SCALE:-1}"
  rm -f pictures-*
  touch "pictures-${SCALE:-1}"
fi
# Palette pictures for the 8-bit encodes: the photo reduced to 256 colors
# (ImageMagick, no dithering) and a flat picture of 16 colors in blocks.
if [ ! -f "palettes-${SCALE:-1}" ]; then
  convert photo.ppm -dither None -colors 256 palette256.ppm
  "$python" - <<'PY'
import numpy as np
header, data = open("photo.ppm", "rb").read().split(b"\n255\n", 1)
width, height = map(int, header.split()[1:3])
y, x = np.mgrid[0:height, 0:width]
block = ((y // 250) * 3 + (x // 500)) % 16
colors = np.array([[i * 16, 255 - i * 16, (i * 37) % 256] for i in range(16)], dtype=np.uint8)
open("palette16.ppm", "wb").write(b"P6\n%d %d\n255\n" % (width, height) + colors[block].tobytes())
PY
  # The same palettes as indexed PNG files (8 and 4 bits a pixel).
  convert palette256.ppm -type Palette PNG8:palette256.png
  convert palette16.ppm -type Palette -depth 4 palette16.png
  rm -f palettes-*
  touch "palettes-${SCALE:-1}"
fi
# Every picture as a type 1 and a run-length file; the palette ones at 8
# bits (and as palettes for the other programs that write raster files).
pictures=(photo.ppm screen.pgm drawing.pbm palette16.ppm palette256.ppm)
depth_of() { case $1 in palette*) echo "--depth 8" ;; esac; }
# The netpbm kind FFmpeg writes a decoded picture as (it takes it from the
# name's extension).
netpbm_of() { case $1 in screen*) echo pgm ;; drawing*) echo pbm ;; *) echo ppm ;; esac; }
type_of() { case $1 in palette*) echo "-type Palette" ;; esac; }
for source in "${pictures[@]}"; do
  name=${source%%.*}
  "$sunras" encode $(depth_of "$source") "$source" "${name}_t1.ras"
  "$sunras" encode $(depth_of "$source") --rle "$source" "${name}_t2.ras"
done

cat > pillow_load.py <<'PY'
import sys
from PIL import Image
picture = Image.open(sys.argv[1])
picture.load()
if picture.mode not in ("1", "L", "RGB"):
    picture = picture.convert("RGB")
picture.save(sys.argv[2], "PPM")
PY

results=()
# time_group NAME label=command... : one hyperfine run over the commands
# that succeed once; the others are reported as failed.
time_group() {
  local name=$1
  shift
  if ! [[ $name =~ ${JOBS:-.} ]]; then return; fi
  local args=() failed=()
  for pair in "$@"; do
    local label=${pair%%=*} command=${pair#*=}
    if bash -c "$command" >/dev/null 2>&1; then
      args+=(-n "$label" "$command")
    else
      failed+=("$label")
    fi
  done
  # Outputs are removed before every run, so that no run pays for
  # replacing the last one's file.
  hyperfine --style none --warmup 1 --runs "$runs" --prepare 'rm -f out_*' \
    --export-json "$name.json" "${args[@]}" >/dev/null
  printf '%s\n' "${failed[@]}" > "$name.failed"
  # The max RSS of each command (GNU time, one more run, the largest
  # process of a pipeline), as "label<TAB>kB" lines.
  : > "$name.rss"
  local i
  for ((i = 0; i < ${#args[@]}; i += 3)); do
    rm -f out_*
    /usr/bin/time -f %M -o rss.tmp bash -c "${args[i + 2]}" >/dev/null 2>&1
    printf '%s\t%s\n' "${args[i + 1]}" "$(tail -n 1 rss.tmp)" >> "$name.rss"
  done
  results+=("$name")
}

for source in "${pictures[@]}"; do
  for ras in "${source%%.*}_t1.ras" "${source%%.*}_t2.ras"; do
    time_group "decode-${ras%.ras}" \
      "sunras decode=$sunras decode --format pnm $ras out_sunras.pnm" \
      "rasttopnm=bash -c 'rasttopnm $ras > out_rasttopnm.pnm'" \
      "convert=convert $ras out_convert.pnm" \
      "gm convert=gm convert $ras out_gm.pnm" \
      "pillow=$python pillow_load.py $ras out_pillow.pnm" \
      "ffmpeg=ffmpeg -nostdin -v error -y -i $ras -update 1 -f image2 out_ffmpeg.$(netpbm_of "$source")"
  done
done

for source in "${pictures[@]}"; do
  depth=$(depth_of "$source")
  time_group "encode-${source%%.*}" \
    "sunras encode${depth:+ $depth}=$sunras encode $depth $source out_sunras_1.ras" \
    "sunras encode${depth:+ $depth} --rle=$sunras encode $depth --rle $source out_sunras_2.ras" \
    "pnmtorast -standard=bash -c 'pnmtorast -standard $source > out_pnmtorast_1.ras'" \
    "pnmtorast -rle=bash -c 'pnmtorast -rle $source > out_pnmtorast_2.ras'" \
    "convert=convert $source $(type_of "$source") out_convert.ras" \
    "gm convert=gm convert $source $(type_of "$source") out_gm.ras"
done

# The depth encode chooses by itself (no --depth) for the palette pictures,
# from PPM and from indexed PNG; and palette files decoded to PNG.
for source in palette16.ppm palette256.ppm palette16.png palette256.png; do
  time_group "encode-chosen-${source/./-}" \
    "sunras encode=$sunras encode $source out_sunras_1.ras" \
    "pnmtorast=bash -c '$(case $source in *.png) echo "pngtopnm $source |" ;; esac) pnmtorast -standard $(case $source in *.ppm) echo "$source" ;; esac) > out_pnmtorast_1.ras'" \
    "convert=convert $source out_convert.ras" \
    "gm convert=gm convert $source out_gm.ras"
done
for ras in palette16_t1.ras palette16_t2.ras palette256_t1.ras palette256_t2.ras; do
  time_group "decode-png-${ras%.ras}" \
    "sunras decode=$sunras decode $ras out_sunras.png" \
    "convert=convert $ras out_convert.png" \
    "gm convert=gm convert $ras out_gm.png" \
    "pillow=$python -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' $ras out_pillow.png"
done

"$python" - "$(nproc)" "${results[@]}" <<'PY'
import json
import sys

cores, names = sys.argv[1], sys.argv[2:]
print(f"cores: {cores}; medians in seconds; 'x' = peer's median / sunras's median; "
      "max RSS in MB")
for name in names:
    runs = {r["command"]: r["median"] for r in json.load(open(f"{name}.json"))["results"]}
    rss = dict(line.split("\t") for line in open(f"{name}.rss").read().split("\n") if line)
    mb = {label: f"{int(kb) / 1024:6.1f} MB" for label, kb in rss.items()}
    failed = [line for line in open(f"{name}.failed").read().split("\n") if line]
    ours = {label: t for label, t in runs.items() if label.startswith("sunras")}
    peers = {label: t for label, t in runs.items() if not label.startswith("sunras")}
    print(f"\n{name}")
    for label, t in ours.items():
        print(f"  {label:<32}{t:8.3f} {mb.get(label, '')}")
    for label, t in peers.items():
        ratios = "  ".join(f"{t / mine:5.2f}x vs {who}" for who, mine in ours.items())
        print(f"  {label:<32}{t:8.3f} {mb.get(label, '')}   {ratios}")
    for label in failed:
        print(f"  {label:<32}  failed")
    if peers:
        fastest = min(peers, key=peers.get)
        for who, mine in ours.items():
            ratio = peers[fastest] / mine
            verdict = "met" if ratio >= 3 else "MISSED"
            print(f"  {who}: {ratio:.2f}x the fastest peer ({fastest}): target 3x {verdict}")
PY

#!/bin/bash
# sunras encode at several picture sizes: wall time and most memory held
# (max RSS) of each input format and depth, beside `cat` of the same
# input into an existing file, from one run.
#
# usage: bench/encode_memory.sh [BUILD_DIR]
#   SIZES="4000 16000 30000"  square pictures, side in pixels
#   ENCODE_DIR                where pictures and outputs go
#                             ($TMPDIR/sunras-encode-memory; 30000 needs ~8 GB)
#   SUNRAS                    the tool to time (BUILD_DIR/tool/sunras)
# Pictures are made once per size and kept: a photo-like RGB PPM, the same
# reduced to 256 colors, a gray PGM, an RGBA PAM and RGB and gray PNGs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sunras=${SUNRAS:-$build/tool/sunras}
dir=${ENCODE_DIR:-${TMPDIR:-/tmp}/sunras-encode-memory}
sizes=${SIZES:-4000 16000 30000}
mkdir -p "$dir"
cd "$dir"

make_pictures() {  # SIDE: writes the pictures of that size, a row at a time
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys, zlib
import numpy as np
side = int(sys.argv[1])
x = np.arange(side, dtype=np.uint32)

def rgb_row(y):
    r = (x * 255 // side).astype(np.uint8)
    g = np.full(side, y * 255 // side, dtype=np.uint8)
    b = ((x ^ y) & 0xFF).astype(np.uint8)
    return np.stack([r, g, b], axis=1)

def png(name, channels, color_type, row_of):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, color_type, 0, 0, 0)))
        z = zlib.compressobj(1)
        pending = b""
        for y in range(side):
            pending += z.compress(b"\x00" + row_of(y).tobytes())
            if len(pending) > 1 << 20:
                f.write(chunk(b"IDAT", pending))
                pending = b""
        pending += z.flush()
        f.write(chunk(b"IDAT", pending) + chunk(b"IEND", b""))

with open("rgb-%d.ppm" % side, "wb") as f, open("c256-%d.ppm" % side, "wb") as c, \
     open("gray-%d.pgm" % side, "wb") as g, open("rgba-%d.pam" % side, "wb") as a:
    f.write(b"P6\n%d %d\n255\n" % (side, side))
    c.write(b"P6\n%d %d\n255\n" % (side, side))
    g.write(b"P5\n%d %d\n255\n" % (side, side))
    a.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (side, side))
    for y in range(side):
        row = rgb_row(y)
        f.write(row.tobytes())
        c.write((row & np.array([0xE0, 0xE0, 0xC0], dtype=np.uint8)).tobytes())
        g.write(row[:, 0].tobytes())
        alpha = ((x + y) & 0xFF).astype(np.uint8)[:, None]
        a.write(np.concatenate([row, alpha], axis=1).tobytes())
png("rgb-%d.png" % side, 3, 2, rgb_row)
png("gray-%d.png" % side, 1, 0, lambda y: rgb_row(y)[:, 0].copy())
PY
}

# time_one LABEL COMMAND...: seconds and max RSS of one run
time_one() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o time.out "$@" >/dev/null 2>err.out || { echo "$label: FAILED: $(cat err.out)"; return; }
  read -r seconds kb < time.out
  printf '%-36s %8.2f s %9d KB\n' "$label" "$seconds" "$kb"
}

for side in $sizes; do
  [ -f "done-$side" ] || { make_pictures "$side"; touch "done-$side"; }
  echo "== ${side} x ${side}"
  touch out.ras cat.out
  time_one "cat rgb.ppm > existing file" sh -c "cat rgb-$side.ppm > cat.out"
  time_one "encode --depth 24 rgb.ppm" "$sunras" encode --depth 24 "rgb-$side.ppm" out.ras
  time_one "encode rgb.ppm (depth chosen)" "$sunras" encode "rgb-$side.ppm" out.ras
  time_one "encode --depth 8 c256.ppm (2 passes)" "$sunras" encode --depth 8 "c256-$side.ppm" out.ras
  time_one "encode gray.pgm (depth chosen)" "$sunras" encode "gray-$side.pgm" out.ras
  time_one "encode rgba.pam (depth chosen)" "$sunras" encode "rgba-$side.pam" out.ras
  time_one "encode rgb.png (depth chosen)" "$sunras" encode "rgb-$side.png" out.ras
  time_one "encode --depth 24 rgb.png" "$sunras" encode --depth 24 "rgb-$side.png" out.ras
  time_one "encode gray.png (depth chosen)" "$sunras" encode "gray-$side.png" out.ras
  if [ "$side" -le 16000 ]; then
    time_one "encode --rle gray.pgm" "$sunras" encode --rle "gray-$side.pgm" out.ras
    time_one "encode --rle --depth 8 c256.ppm" "$sunras" encode --rle --depth 8 "c256-$side.ppm" out.ras
  fi
done
rm -f out.ras cat.out time.out err.out

# shellcheck shell=bash
# Pieces the bench scripts share; sourced (`. "$root/bench/lib.sh"`).

# noisy_ppms FOLDER COUNT SIZE: COUNT 24-bit PPM pictures of SIZE x SIZE,
# FOLDER/p000.ppm on, with runs and noise: rows of a few colors, a noisy
# band (Debian's python3 with NumPy).
noisy_ppms() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, numpy as np
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(1)
for i in range(count):
    picture = np.repeat(rng.integers(0, 256, (size, 1, 3), dtype=np.uint8), size, axis=1)
    picture[:, size // 3: size // 2] = rng.integers(0, 256, (size, size // 2 - size // 3, 3), dtype=np.uint8)
    with open("%s/p%03d.ppm" % (folder, i), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, size) + picture.tobytes())
PY
}

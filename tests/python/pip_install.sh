#!/bin/sh
# pip_install.sh SOURCE PYTHON WORK CORPUS
#
# Installs the sunras package as a user would, from a copy of the source
# tree: a venv of PYTHON made with --system-site-packages (for NumPy and
# Pillow), `pip install --no-build-isolation .` in the copy, offline (and
# `pip install ./python` into a second venv, checked by a read). Then,
# from another folder and with nothing on PYTHONPATH, it imports the
# installed package, reads a corpus file through it and through the Pillow
# plugin, and runs the tests of tests/python against it. The copy must come
# out of the install as it went in: the build happens in a temporary
# folder, never in the tree.
set -eu
source=$1 python=$2 work=$3 corpus=$4

rm -rf "$work"
mkdir -p "$work/src" "$work/tmp" "$work/elsewhere"
tar -C "$source" --exclude='./build*' --exclude=./out --exclude=./.git --exclude=__pycache__ \
  --exclude=node_modules -cf - . |
  tar -C "$work/src" -xf -
(cd "$work/src" && find . | LC_ALL=C sort) >"$work/tree-before"

"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
unset PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 TMPDIR="$work/tmp"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
(cd "$work/src" &&
  "$venv_python" -m pip install --no-build-isolation --no-index --no-cache-dir \
    --disable-pip-version-check .)
# The package's own folder installs the same package (its pyproject.toml
# hands the build to the root's backend), into a venv of its own.
"$python" -m venv --system-site-packages "$work/venv-python-folder"
(cd "$work/src" &&
  "$work/venv-python-folder/bin/python" -m pip install --no-build-isolation --no-index \
    --no-cache-dir --disable-pip-version-check ./python)

(cd "$work/src" && find . | LC_ALL=C sort) >"$work/tree-after"
if ! cmp -s "$work/tree-before" "$work/tree-after"; then
  echo "pip install changed the source tree:" >&2
  diff "$work/tree-before" "$work/tree-after" >&2 || true
  exit 1
fi
if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "pip install left files in its temporary folder:" >&2
  ls -A "$work/tmp" >&2
  exit 1
fi

cd "$work/elsewhere"
"$venv_python" - "$work/venv" "$corpus" <<'EOF'
import os, sys
venv, corpus = sys.argv[1:]
import sunras, sunras.pillow
from PIL import Image
assert sunras.__file__.startswith(os.path.realpath(venv) + os.sep) or \
    sunras.__file__.startswith(venv + os.sep), sunras.__file__
name = os.path.join(corpus, "sunrast-samples", "lena-8bit-rle.sun")
pixels = sunras.read(name)
assert pixels.shape == (512, 512, 3), pixels.shape
with Image.open(name) as image:
    assert image.format_description.startswith("Sun Raster (sunras"), image.format_description
    assert image.size == (512, 512) and image.mode == "P", (image.size, image.mode)
    assert (sunras.read(name, mode="index") == __import__("numpy").asarray(image)).all()
print("installed:", sunras.__file__, sunras.__version__)
EOF
"$work/venv-python-folder/bin/python" - "$work/venv-python-folder" "$corpus" <<'EOF'
import os, sys
venv, corpus = sys.argv[1:]
import sunras
assert os.path.realpath(sunras.__file__).startswith(os.path.realpath(venv) + os.sep), sunras.__file__
assert sunras.read(os.path.join(corpus, "sunrast-samples", "lena-8bit-rle.sun")).shape == (512, 512, 3)
print("installed from ./python:", sunras.__file__, sunras.__version__)
EOF
SUNRAS_CORPUS_DIR=$corpus "$venv_python" -m pytest -q -p no:cacheprovider \
  --rootdir "$work/elsewhere" "$work/src/tests/python"

#!/bin/bash
# A screenshot of a Qt image viewer from Debian (lximage-qt, a Qt 5
# program) showing a run-length raster file through the installed plugin:
# the build is installed into a scratch prefix, the viewer runs under Xvfb
# with QT_PLUGIN_PATH at that prefix's Qt 5 plugin folder, and the screen
# is saved as a PNG. Not part of the tests (it needs a display server and a
# desktop program).
#
#   qt/screenshot.sh [BUILD_DIR [OUT.png [RASTER_FILE]]]
#     BUILD_DIR    a configured and built tree (build/)
#     OUT.png      where the screenshot goes (BUILD_DIR/qt-screenshot.png)
#     RASTER_FILE  what the viewer shows (the corpus's lena-24bit-rle.sun)
# Needs xvfb, lximage-qt, dbus-run-session, xdotool and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$build/qt-screenshot.png}
picture=${3:-$root/../shared/corpus/sunrast-samples/lena-24bit-rle.sun}
for program in Xvfb lximage-qt dbus-run-session xdotool import; do
  command -v "$program" >/dev/null || { echo "screenshot.sh needs $program" >&2; exit 1; }
done

scratch=$(mktemp -d)
pids=()
# Stopped from the last started: the viewer, then the bus runner (which
# stops its bus once the viewer is gone), then the display server.
viewer=
cleanup() {
  if [ -n "$viewer" ]; then
    kill "$viewer" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.1; done
  fi
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
plugin_dir=$(sed -n 's/^SUNRAS_QT5_PLUGIN_DIR:STRING=//p' "$build/CMakeCache.txt")
plugins=$scratch/prefix/$plugin_dir
test -e "$plugins/imageformats/imageformat_sunras.so" || {
  echo "no Qt 5 plugin installed under $plugins" >&2; exit 1; }
# The viewer is given a copy named .ras, so that the plugin is chosen by the
# suffix as well as by the bytes.
cp "$picture" "$scratch/$(basename "${picture%.*}").ras"
shown=$scratch/$(basename "${picture%.*}").ras

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x640x24 -nolisten tcp &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The viewer wants a session bus (without one it leaves at once).
dbus-run-session -- env -u QT_QPA_PLATFORM QT_PLUGIN_PATH="$plugins" lximage-qt "$shown" \
  >"$scratch/viewer.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --class lximage | head -1) || {
  echo "lximage-qt showed no window:" >&2; cat "$scratch/viewer.log" >&2; exit 1; }
viewer=$(xdotool getwindowpid "$window")
pids=("${pids[1]}" "${pids[0]}")
xdotool windowsize "$window" 780 620 windowmove "$window" 10 10
sleep 2
import -window root "$out"
echo "$out: lximage-qt showing $(basename "$picture") through $plugins/imageformats"

#!/bin/bash
# gdk-pixbuf/screenshot.sh [BUILD_DIR] [OUT.png] [RASTER_FILE]: Eye of GNOME
# showing a raster file through the installed loader, captured as a PNG.
# Not run in CI. It needs eog, Xvfb, dbus-run-session, xdotool and
# ImageMagick's import, and installs the Debian packages of those missing
# (apt-get, as root or through sudo).
#
# It installs the build into a temporary prefix (cmake --install), makes a
# loaders cache of the installed loader beside gdk-pixbuf's own loaders
# (GDK_PIXBUF_MODULE_FILE), makes the prefix's MIME database
# (update-mime-database, XDG_DATA_DIRS), starts Xvfb on a free display and
# eog on the file in a session bus of its own, waits for its window and
# captures it. Nothing outside the temporary folder is changed.
#
#   BUILD_DIR    the build (default build/)
#   OUT.png      where the capture goes (default eog-screenshot.png)
#   RASTER_FILE  what eog shows (default the corpus's lena-24bit-rle.sun)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(realpath -m "${2:-eog-screenshot.png}")
picture=$(realpath "${3:-$root/../shared/corpus/sunrast-samples/lena-24bit-rle.sun}")
# (program, the Debian package that has it)
needs=(eog eog Xvfb xvfb dbus-run-session dbus-daemon xdotool xdotool import imagemagick)
missing=()
for ((i = 0; i < ${#needs[@]}; i += 2)); do
    command -v "${needs[i]}" >/dev/null || missing+=("${needs[i + 1]}")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y "${missing[@]}" >&2
fi

work=$(mktemp -d)
pids=()
session=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # The session ends its bus when eog has gone.
    [ -n "$session" ] && wait "$session" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
module=$(find "$work/prefix" -name libpixbufloader-sunras.so -print -quit)
[ -n "$module" ] || { echo "screenshot.sh: the build has no gdk-pixbuf loader" >&2; exit 1; }
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
system_loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$query" "$module" "$system_loaders"/*.so >"$work/loaders.cache"
# (It warns that the folder is not searched: XDG_DATA_DIRS, below, names it.)
update-mime-database "$work/prefix/share/mime" 2>/dev/null
# The picture under a name of its own, in the folder eog shows.
mkdir "$work/pictures"
ln -s "$picture" "$work/pictures/$(basename "$picture")"

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done

export DISPLAY=":$display"
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
export XDG_DATA_DIRS="$work/prefix/share:/usr/share"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# A session bus that starts no services: no portals or file system daemons
# outlive the capture.
cat >"$work/session.conf" <<'END'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END
export GIO_USE_VFS=local GTK_USE_PORTAL=0
# eog's own process id, so that ending eog ends the session and its bus.
dbus-run-session --config-file="$work/session.conf" -- \
    sh -c 'echo $$ >"$1"; exec eog --new-instance "$2"' eog "$work/eog.pid" \
    "$work/pictures/$(basename "$picture")" >"$work/eog.log" 2>&1 &
session=$!
for _ in $(seq 50); do
    [ -s "$work/eog.pid" ] && break
    sleep 0.1
done
pids=("$(cat "$work/eog.pid")" "${pids[@]}")

window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "$(basename "$picture")" 2>/dev/null | head -1) \
        || true
    [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "screenshot.sh: no eog window appeared" >&2
    cat "$work/eog.log" >&2
    exit 1
fi
xdotool windowsize "$window" 900 700 windowmove "$window" 0 0 2>/dev/null || true
sleep 2  # the picture drawn at its new size
import -window "$window" "$out"
echo "screenshot of eog showing $(basename "$picture"): $out"

#!/bin/sh
# make_vipshome.sh MODULE HOME: a scratch libvips home in HOME whose module
# folder holds MODULE (the built vips-sunras.so) beside the system's own
# modules (ImageMagick's, HEIF, ...), so that a program run with
# VIPSHOME=HOME loads the module from the build tree and nothing installed.
# The folder is the one libvips says it searches under VIPSHOME.
set -eu
module=$1
home=$2
rm -rf "$home"
mkdir -p "$home"
folder=$(VIPSHOME="$home" VIPS_INFO=1 vips --version 2>&1 |
  sed -n 's/.*searching "\(.*vips-modules-[0-9.]*\)".*/\1/p' | head -n 1)
system=$(VIPS_INFO=1 vips --version 2>&1 |
  sed -n 's/.*searching "\(.*vips-modules-[0-9.]*\)".*/\1/p' | head -n 1)
if [ -z "$folder" ]; then
  echo "make_vipshome.sh: libvips names no module folder under VIPSHOME" >&2
  exit 1
fi
mkdir -p "$folder"
if [ -n "$system" ] && [ -d "$system" ]; then
  for other in "$system"/*.so; do
    [ -e "$other" ] && [ "$(basename "$other")" != vips-sunras.so ] && ln -s "$other" "$folder/"
  done
fi
ln -s "$module" "$folder/vips-sunras.so"
# The module is loaded: the loader is listed.
VIPSHOME="$home" vips -l foreign | grep -q '(rasload)'

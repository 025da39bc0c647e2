#!/bin/sh
# installed_module.sh PREFIX MODULEDIR WORK: the module that `cmake
# --install` put into PREFIX/MODULEDIR (libvips' module folder under the
# prefix) loads from there, finding the filter's libraries by its RUNPATH,
# and writes and reads a raster file. libvips is pointed at that folder by
# VIPSHOME: the home whose module folder it is.
set -eu
prefix=$1 moduledir=$2 work=$3
module=$prefix/$moduledir/vips-sunras.so
[ -f "$module" ] || { echo "FAIL: $moduledir/vips-sunras.so not installed"; exit 1; }
# Where libvips looks under a home: the same tail after any VIPSHOME.
probe=/nonexistent-vips-home
searched=$(VIPSHOME=$probe VIPS_INFO=1 vips --version 2>&1 |
  sed -n 's/.*searching "\(.*vips-modules-[0-9.]*\)".*/\1/p' | head -n 1)
tail=${searched#"$probe"}
home=${prefix}/${moduledir}
home=${home%"$tail"}
[ "$home$tail" = "$prefix/$moduledir" ] ||
  { echo "FAIL: libvips looks in HOME$tail, which $prefix/$moduledir is not"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
VIPSHOME=$home vips black "$work/black.v" 40 30 --bands 3
VIPSHOME=$home vips copy "$work/black.v" "$work/black.ras"
VIPSHOME=$home vipsheader -a "$work/black.ras" > "$work/header.txt"
grep -q '^vips-loader: rasload$' "$work/header.txt" || { cat "$work/header.txt"; exit 1; }
grep -q '^width: 40$' "$work/header.txt" && grep -q '^sunras-depth: 1$' "$work/header.txt" ||
  { cat "$work/header.txt"; exit 1; }
echo "installed module: $module"

#!/bin/sh
# check_layout.sh PREFIX LIBDIR INCLUDEDIR BINDIR VERSION CC CXX WITH_TOOL
#
# Checks what `cmake --install` put under PREFIX: the two libraries with
# their sonames and links, the three public headers and nothing else of
# the filter's own headers, the CMake package and the pkg-config files; that
# every public header compiles on its own as C99 and as C++17 with strict
# warnings as errors; and that every installed program and library finds the
# libraries it needs without help from the environment, and that the
# installed tool, when there is one, runs.
set -eu
prefix=$1 libdir=$2 includedir=$3 bindir=$4 version=$5 cc=$6 cxx=$7 with_tool=$8
major=${version%%.*}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

lib=$prefix/$libdir
for name in sunras_filter sunras_kernel; do
    real=$lib/lib$name.so.$version
    [ -f "$real" ] && [ ! -L "$real" ] || fail "lib$name.so.$version missing"
    [ "$(readlink "$lib/lib$name.so.$major")" = "lib$name.so.$version" ] \
        || fail "lib$name.so.$major does not link to lib$name.so.$version"
    [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$major" ] \
        || fail "lib$name.so does not link to lib$name.so.$major"
    soname=$(objdump -p "$real" | awk '$1 == "SONAME" {print $2}')
    [ "$soname" = "lib$name.so.$major" ] || fail "lib$name soname is '$soname'"
done

# Headers: exactly the public three, in their folders.
headers=$(cd "$prefix/$includedir" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./sunras/host/kernel.h ./sunras/host/records.h ./sunras/raster/filter.h " ] \
    || fail "installed headers: $headers"

for file in "$libdir/cmake/sunras/sunrasConfig.cmake" \
            "$libdir/cmake/sunras/sunrasConfigVersion.cmake" \
            "$libdir/cmake/sunras/sunrasTargets.cmake" \
            "$libdir/pkgconfig/sunras.pc" "$libdir/pkgconfig/sunras-kernel.pc"; do
    [ -f "$prefix/$file" ] || fail "$file missing"
done
if [ "$with_tool" = 1 ]; then
    [ -x "$prefix/$bindir/sunras" ] || fail "$bindir/sunras missing"
    [ -f "$prefix/share/man/man1/sunras.1" ] || fail "share/man/man1/sunras.1 missing"
fi
for file in LICENSE README.md docs/embedding.md; do
    [ -f "$prefix/share/doc/sunras/$file" ] || fail "share/doc/sunras/$file missing"
done

# pkg-config: the version, and flags that point into this prefix.
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion sunras)" = "$version" ] || fail "pkg-config version"
pkg-config --exists "sunras >= $version" "sunras-kernel = $version" \
    || fail "pkg-config version comparison"
libs=$(pkg-config --libs sunras)
case " $libs " in
    *" -lsunras_filter "*"-lsunras_kernel "*) ;;
    *) fail "pkg-config --libs sunras gives '$libs'" ;;
esac
include=$(pkg-config --variable=includedir sunras)
[ "$(cd "$include/sunras" && pwd -P)" = "$(cd "$prefix/$includedir/sunras" && pwd -P)" ] \
    || fail "pkg-config includedir $include"

# Each public header alone, as C99 and as C++17.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cflags=$(pkg-config --cflags sunras)
for header in host/records.h host/kernel.h raster/filter.h; do
    printf '#include "%s"\n#include "%s"\nint main(void) { return 0; }\n' \
        "$header" "$header" >"$work/one.c"
    # shellcheck disable=SC2086
    $cc -std=c99 -Wall -Wextra -Werror -pedantic -Wconversion -Wshadow -Wstrict-prototypes \
        $cflags -c "$work/one.c" -o "$work/one.o" \
        || fail "$header does not compile as C99"
    cp "$work/one.c" "$work/one.cpp"
    # shellcheck disable=SC2086
    $cxx -std=c++17 -Wall -Wextra -Werror -pedantic -Wconversion -Wshadow -Wold-style-cast \
        $cflags -c "$work/one.cpp" -o "$work/one.o" \
        || fail "$header does not compile as C++17"
done

# Installed programs and libraries resolve their libraries by themselves.
unset LD_LIBRARY_PATH
if [ "$with_tool" = 1 ]; then
    case $("$prefix/$bindir/sunras" --version 2>&1) in
        *"$version"*) ;;
        *) fail "the installed sunras does not run: $("$prefix/$bindir/sunras" --version 2>&1)" ;;
    esac
fi
for file in "$lib"/lib*.so.* "$prefix/$bindir"/*; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    missing=$(ldd "$file" 2>&1 | grep 'not found' || true)
    [ -z "$missing" ] || fail "$file: $missing"
done

[ "$failures" -eq 0 ] || exit 1
echo "layout of $prefix: ok"

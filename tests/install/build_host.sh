#!/bin/sh
# build_host.sh WAY SOURCE BUILD PREFIX LIBDIR COMPILER BUILD_TYPE CORPUS EXPECTED...
#
# Builds the example host in SOURCE against the sunras installed in PREFIX,
# in the folder BUILD, one of three ways:
#   cmake       its CMakeLists.txt, through find_package(sunras)
#   pkg-config  its CMakeLists.txt, through pkg-config (sunras.pc)
#   compiler    one compiler command line with the flags of `pkg-config sunras`
# COMPILER is the C or C++ compiler to use. Then runs the host from the
# folder CORPUS on the files that the EXPECTED lines name (each line begins
# "FILE: "), and checks that each EXPECTED text begins a line of its output
# (the whole line, or up to a comma), that it exits with 0, and that it ran on the installed
# libraries.
set -eu
way=$1 source=$2 build=$3 prefix=$4 libdir=$5 compiler=$6 build_type=$7 corpus=$8
shift 8
name=$(basename "$source")

rm -rf "$build"
mkdir -p "$build"
case $way in
cmake | pkg-config)
    case $name in
    *c99) language=C ;;
    *) language=CXX ;;
    esac
    with_pkg_config=OFF
    [ "$way" = pkg-config ] && with_pkg_config=ON
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE="$build_type" \
        -DCMAKE_"$language"_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DEMBED_WITH_PKG_CONFIG="$with_pkg_config" \
        -DCMAKE_VERBOSE_MAKEFILE=ON
    cmake --build "$build"
    ;;
compiler)
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    case $name in
    *c99) source_file=$source/embed.c standard=-std=c99 ;;
    *) source_file=$source/embed.cpp standard=-std=c++17 ;;
    esac
    set -x
    # shellcheck disable=SC2046
    "$compiler" $standard -Wall -Wextra -Werror -pedantic $(pkg-config --cflags sunras) \
        "$source_file" -o "$build/$name" $(pkg-config --libs sunras) \
        -Wl,-rpath,"$(pkg-config --variable=libdir sunras)"
    set +x
    ;;
*)
    echo "unknown way: $way"
    exit 2
    ;;
esac

host=$build/$name
# The host must run on the installed copy, not on the build tree's.
unset LD_LIBRARY_PATH
installed=$(cd "$prefix/$libdir" && pwd -P)
for library in libsunras_filter.so libsunras_kernel.so; do
    path=$(ldd "$host" | awk -v lib="$library" 'index($1, lib) == 1 {print $3}')
    case $(cd "$(dirname "$path")" 2>/dev/null && pwd -P) in
    "$installed") ;;
    *)
        echo "FAIL: $host takes $library from '$path', not from $installed"
        exit 1
        ;;
    esac
done

files=
for expected in "$@"; do
    files="$files ${expected%%: *}"
done
cd "$corpus"
status=0
# shellcheck disable=SC2086
output=$("$host" $files) || status=$?
echo "$output"
failures=0
for expected in "$@"; do
    if ! printf '%s\n' "$output" | awk -v want="$expected" '
            index($0, want) == 1 && (length($0) == length(want) ||
                substr($0, length(want) + 1, 1) == ",") { found = 1 }
            END { exit !found }'; then
        echo "FAIL: no line '$expected'"
        failures=$((failures + 1))
    fi
done
[ "$status" -eq 0 ] || { echo "FAIL: $name exited with $status"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "$name built the $way way: ok"

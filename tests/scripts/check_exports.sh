#!/bin/sh
# check_exports.sh LIBRARY [NAME...]: LIBRARY defines exactly the functions
# NAME... as its exported functions (by default fltInfo, fltLoad and
# fltSave, the filter's).
set -eu
library=$1
shift
[ $# -gt 0 ] || set -- fltInfo fltLoad fltSave
defined=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWiI]$/ {print $3}' | sort | tr '\n' ' ')
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$defined" != "$expected" ]; then
    echo "exported functions: $defined"
    echo "expected:           $expected"
    exit 1
fi
echo "exports: $defined"

#!/bin/sh
# check_exports.sh LIBRARY: the filter library defines exactly fltInfo,
# fltLoad and fltSave as its exported functions.
set -eu
library=$1
defined=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWiI]$/ {print $3}' | sort | tr '\n' ' ')
expected="fltInfo fltLoad fltSave "
if [ "$defined" != "$expected" ]; then
    echo "exported functions: $defined"
    echo "expected:           $expected"
    exit 1
fi
echo "exports: $defined"

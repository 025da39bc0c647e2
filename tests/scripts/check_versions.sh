#!/bin/sh
# check_versions.sh VERSION ROOT: the project's version (CMake's project
# version, VERSION) is the one that web/package.json, debian/changelog's
# newest entry and CHANGELOG.md's newest section under ROOT give. The tool
# and the Python package take it from CMake when they are built.
set -eu
version=$1 root=$2
status=0
check() {
    if [ "$2" != "$version" ]; then
        echo "$1 says ${2:-nothing}, CMakeLists.txt says $version"
        status=1
    else
        echo "$1: $2"
    fi
}
check web/package.json "$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$root/web/package.json")"
check debian/changelog "$(sed -n '1s/^sunras (\([^)-]*\)\(-[^)]*\)\{0,1\}).*/\1/p' "$root/debian/changelog")"
check CHANGELOG.md "$(sed -n 's/^## \([0-9][0-9.]*\)\( .*\)\{0,1\}$/\1/p' "$root/CHANGELOG.md" | head -n 1)"
exit $status

#!/bin/sh
# The one version is the project's in CMakeLists.txt (the libraries' file
# names, the .pc files and the CMake package take it from there). The header's
# macros, the release record and the Debian changelog repeat it: they must
# agree with it.
# usage: agrees.sh MACROS-PROGRAM VERSION SOURCE
set -eu
program=$1 version=$2 source=$3
fail=0
bad() { echo "FAIL: $*"; fail=1; }

major=${version%%.*} rest=${version#*.}
minor=${rest%%.*} patch=${rest#*.}
want=$(printf '%s 0x%06x' "$version" $((major << 16 | minor << 8 | patch)))
got=$("$program")
[ "$got" = "$want" ] || bad "qvcgi.h says '$got', the project '$want' (QVCGI_VERSION_*)"

news=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$source/NEWS.md" | head -n 1)
[ "$news" = "$version" ] || bad "NEWS.md's latest release is '$news', the project's $version"

# qvcgijson (1.0.0-1) unstable; ...: the upstream part, without epoch or revision.
deb=$(sed -n '1s/^qvcgijson (\([^)]*\)).*/\1/p' "$source/debian/changelog")
deb=${deb#*:}
[ "${deb%-*}" = "$version" ] || bad "debian/changelog's latest entry is '$deb', the project's $version"

[ $fail = 0 ] && echo "version $version in the header, NEWS.md and debian/changelog"
exit $fail

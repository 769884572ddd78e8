#!/bin/sh
# SPDX-License-Identifier: MIT
# The one version is the project's in CMakeLists.txt (the libraries' file
# names, the .pc files and the CMake package take it from there). The header's
# macros, the release record and the Debian changelog repeat it: they must
# agree with it. So must debian/control's minimum versions of Jansson and
# GLib, which Debian's format cannot take from the build.
# usage: agrees.sh MACROS-PROGRAM VERSION SOURCE JANSSON-MIN GLIB-MIN
set -eu
program=$1 version=$2 source=$3 jansson_min=$4 glib_min=$5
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

# Every mention, in Build-Depends and in the -dev package's Depends.
for dep in "libjansson-dev $jansson_min" "libglib2.0-dev $glib_min"; do
  name=${dep% *} min=${dep#* }
  mins=$(sed -n "s/.*$name (>= \([^)]*\)).*/\1/p" "$source/debian/control" | sort -u)
  [ "$mins" = "$min" ] || bad "debian/control asks for $name '$(echo "$mins" | paste -sd' ')', the build for $min"
done

[ $fail = 0 ] && echo "version $version in the header, NEWS.md and debian/changelog; Jansson $jansson_min and GLib $glib_min in debian/control"
exit $fail

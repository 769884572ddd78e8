#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a static Jansson with sanitizer and coverage instrumentation from
# Debian's source package, so that the fuzzer sees inside the parser (against
# the shared, uninstrumented libjansson it sees almost nothing).
#   fuzz/build-jansson.sh PREFIX
# Downloads through a private deb-src list: the system's apt setup is left
# alone. Does nothing when PREFIX already holds the library.
set -euo pipefail
prefix=$(realpath -m "$1")
[ -f "$prefix/lib/libjansson.a" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/src"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
# The same archive the system installs its packages from.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources \
  2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || { echo "build-jansson.sh: no Debian archive in the apt sources" >&2; exit 1; }
echo "deb-src $mirror $codename main" >"$work/sources.list"
apt=(apt-get -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
"${apt[@]}" update -qq
# The version the system runs, if the archive still has it.
installed=$(dpkg-query -W -f='${source:Version}' libjansson4 2>/dev/null || true)
(cd "$work/src" && { { [ -n "$installed" ] &&
  "${apt[@]}" source --download-only "jansson=$installed" >/dev/null 2>&1; } ||
  "${apt[@]}" source --download-only jansson >/dev/null; })
tar -C "$work/src" -xzf "$work/src"/jansson_*.orig.tar.gz

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
flags+=" -fno-omit-frame-pointer -O1 -g"
CC=clang-14 cmake -S "$work/src"/jansson-2.* -B "$work/build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DJANSSON_BUILD_DOCS=OFF -DJANSSON_EXAMPLES=OFF \
  -DJANSSON_WITHOUT_TESTS=ON -DJANSSON_BUILD_SHARED_LIBS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log"
cmake --install "$work/build" >/dev/null
echo "instrumented Jansson in $prefix"

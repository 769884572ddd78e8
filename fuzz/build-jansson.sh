#!/usr/bin/env bash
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
echo "deb-src http://deb.debian.org/debian $codename main" >"$work/sources.list"
apt=(apt-get -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
"${apt[@]}" update -qq
(cd "$work/src" && "${apt[@]}" source --download-only jansson >/dev/null)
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

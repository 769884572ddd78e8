#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a job needs, only those that are missing.
# usage: tools/deps.sh build|test|example|SERVER|bench|hardening|cross-arm64|cross-armhf|musl|deb|deb-arm64|deb-armhf|lint ...
# (SERVER: a web server of examples/servers/list)
set -euo pipefail

build=(cmake make g++ pkg-config libjansson-dev libglib2.0-dev)
test=("${build[@]}" libgtest-dev libgmock-dev libnss-wrapper libuid-wrapper binutils util-linux)
# The manual pages are linted with mandoc.
test+=(mandoc)
# The web servers the end-to-end tests and tools/run-example drive, each a
# job: examples/servers/list has each one's packages, after its name.
declare -A server=()
servers=()
while read -r name packages; do
  case $name in '' | '#'*) continue ;; esac
  server[$name]=$packages
  read -ra more <<<"$packages"
  servers+=("${more[@]}")
done <"$(dirname "$0")/../examples/servers/list"
read -ra lighttpd <<<"${server[lighttpd]}"
example=("${build[@]}" curl jq "${lighttpd[@]}" libnss-wrapper libuid-wrapper)
# tools/run-example serves the demo with qvcgi-serve, the end-to-end tests'
# harness: libcurl is its client (crypt(3), in libc6-dev, hashes the demo
# logins).
example+=(libcurl4-openssl-dev)
# sudo, by which lighttpd, nginx and BusyBox run each request's program as
# the logged-in account (the real-accounts tests).
real_users=(sudo)
# bench/run: the benchmark drivers, the web server it times, the diagnostics.
bench=("${build[@]}" libc6-dev libbenchmark-dev "${lighttpd[@]}" wrk valgrind strace binutils util-linux)
# It starts lighttpd with qvcgi-serve (serve/), which needs libcurl.
bench+=(curl libcurl4-openssl-dev)
# The peers it measures the library against (bench/peers/): Go's standard
# library, Python 3, libjson-rpc-cpp's server.
bench+=(golang-go python3 libjsonrpccpp-dev libjsoncpp-dev)
test+=("${example[@]}" "${servers[@]}" "${real_users[@]}")
# The end-to-end tests: the load of 64 clients (wrk), the web page in
# headless Chromium, and real accounts per request (Apache with mpm-itk, in
# namespaces: unshare, ip, useradd -P). Installing libapache2-mpm-itk would
# switch the machine's own /etc/apache2 to prefork with mpm_itk enabled, so
# its module is unpacked into $itk_dir instead (below); libcap2 is what it
# links with.
test+=(wrk chromium iproute2 passwd mount libcap2)
itk_dir=/var/cache/qvcgijson/mpm-itk
uid_wrapper_dir=/var/cache/qvcgijson/uid-wrapper
# tools/run-hardening: valgrind, and clang with libFuzzer (libclang-rt) for
# the fuzzer; its static launcher needs libc.a.
# The ASan preset is generated for Ninja (ninja-build).
hardening=("${test[@]}" valgrind clang-14 libclang-rt-14-dev libc6-dev ninja-build)
# tools/run-cross-tests ARCH: Debian's cross compiler, the target's libraries
# (multiarch, beside the host's), qemu-user for running its programs, and the
# host's servers and tools the tests drive. libuid-wrapper is not multiarch
# (the target's copy would replace the host's): its package is unpacked into
# $uid_wrapper_dir-ARCH instead (below), and run-cross-tests points CMake at it.
cross_for() { # DEBIAN-ARCH
  local a=$1
  echo crossbuild-essential-"$a" qemu-user-static "${test[@]}" pkgconf:"$a" \
    libjansson-dev:"$a" libglib2.0-dev:"$a" libgtest-dev:"$a" libgmock-dev:"$a" \
    libnss-wrapper:"$a" libstdc++6:"$a" libcurl4-openssl-dev:"$a"
}
# The ABI guard (tools/check-abi), a test of its own.
test+=(abigail-tools)
# libqvlog's C-library-only part is tried against musl too (musl-gcc).
test+=(musl-tools)
hardening+=(abigail-tools)
# tools/build-debs: the Debian packages, and lintian for them; deb-arm64 adds
# what building them for arm64 needs (the architecture is added to dpkg).
# dpkg-checkbuilddeps asks for build-essential itself, whatever is installed.
deb=("${build[@]}" build-essential debhelper dpkg-dev lintian)
deb_arm64=("${deb[@]}" crossbuild-essential-arm64 pkg-config:arm64 libjansson-dev:arm64 libglib2.0-dev:arm64)
# tools/lint: the shell and C/C++ lint gates (git lists the files);
# clang-format of the major version tools/lint names.
lint=(git shellcheck clang-format-14)
deb_armhf=("${deb[@]}" crossbuild-essential-armhf pkg-config:armhf libjansson-dev:armhf libglib2.0-dev:armhf)
# tools/build-musl-deps and tools/run-cross-tests musl|musl-arm64: Debian's
# musl wrappers (musl-dev:arm64 brings the arm64 cross compiler), the build
# tools of the dependencies, the host's test tools, and the source packages
# of Jansson, GLib and what GLib needs, fetched into $musl_src.
musl=(musl-tools musl-dev musl-dev:arm64 g++-aarch64-linux-gnu meson ninja-build dpkg-dev
  qemu-user-static "${test[@]}")
musl_src=/var/cache/qvcgijson/musl-sources

asked="$*"
want=()
itk=0
src=0
uidw=()
for job in "$@"; do
  case $job in
    build) want+=("${build[@]}") ;;
    test | hardening | cross-arm64 | cross-armhf | musl) itk=1 ;;&
    test) want+=("${test[@]}") ;;
    example) want+=("${example[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    hardening) want+=("${hardening[@]}") ;;
    cross-arm64 | cross-armhf) read -ra more <<<"$(cross_for "${job#cross-}")" && want+=("${more[@]}") &&
      uidw+=("${job#cross-}") ;;
    deb) want+=("${deb[@]}") ;;
    deb-arm64) want+=("${deb_arm64[@]}") ;;
    lint) want+=("${lint[@]}") ;;
    deb-armhf) want+=("${deb_armhf[@]}") ;;
    musl) want+=("${musl[@]}") && src=1 ;;
    *) [ -n "${server[$job]:-}" ] || { echo "deps.sh: unknown job '$job'" >&2; exit 2; }
      read -ra more <<<"${server[$job]}" && want+=("${more[@]}") ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Not root and no sudo: nothing can be installed. Said once, with what is
# missing; exit 69 (EX_UNAVAILABLE; 77 means "cannot run here" to .ci/run).
if [ ${#sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
  sudo=(needs_root)
fi
needs_root() {
  echo "deps.sh: '$*' needs root, and sudo is not installed: run tools/deps.sh $asked as root," \
    "or install sudo${missing[*]:+, or have these packages installed: ${missing[*]}}" >&2
  exit 69
}

# mpm-itk's module alone, for e2e_real_users (tests/e2e/t_real_users.cc); the machine's Apache
# configuration stays as it is.
unpack_itk() {
  local tmp
  [ -e "$itk_dir/usr/lib/apache2/modules/mpm_itk.so" ] && return 0
  tmp=$(mktemp -d)
  # Without package lists apt knows no such package: update them and retry.
  (cd "$tmp" && { apt-get download -q libapache2-mpm-itk >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update -qq && apt-get download -q libapache2-mpm-itk >/dev/null; }; }) &&
    "${sudo[@]}" mkdir -p "$itk_dir" &&
    "${sudo[@]}" dpkg-deb -x "$tmp"/libapache2-mpm-itk_*.deb "$itk_dir"
  local rc=$?
  rm -rf "$tmp"
  [ $rc = 0 ] && echo "unpacked mpm-itk into $itk_dir"
  return $rc
}

if [ ${#missing[@]} -gt 0 ]; then
  # A target's packages (name:arch) need its architecture known to dpkg.
  for p in "${missing[@]}"; do
    case $p in
      *:*) dpkg --print-foreign-architectures | grep -qx "${p#*:}" ||
        "${sudo[@]}" dpkg --add-architecture "${p#*:}" ;;
    esac
  done
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ $itk = 0 ] || unpack_itk

# The target's libuid-wrapper, unpacked into $uid_wrapper_dir-ARCH. Its
# CMake package names the library where an install would put it: a copy in
# $uid_wrapper_dir-ARCH/cmake names the unpacked one, and the cross presets
# (CMakePresets.json, uid_wrapper_DIR) read that copy.
unpack_uid_wrapper() { # DEBIAN-ARCH
  local dir=$uid_wrapper_dir-$1 tmp rc
  grep -qs "$dir/" "$dir/cmake/uid_wrapper-config.cmake" && return 0
  tmp=$(mktemp -d)
  (cd "$tmp" && { apt-get download -q "libuid-wrapper:$1" >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update -qq && apt-get download -q "libuid-wrapper:$1" >/dev/null; }; }) &&
    "${sudo[@]}" mkdir -p "$dir/cmake" && "${sudo[@]}" dpkg-deb -x "$tmp"/libuid-wrapper_*_"$1".deb "$dir" &&
    "${sudo[@]}" cp "$dir"/usr/lib/*/cmake/uid_wrapper/uid_wrapper-config-version.cmake "$dir/cmake/" &&
    sed "s|\(/usr/lib/[^/]*/libuid_wrapper.so\)|$dir\1|" "$dir"/usr/lib/*/cmake/uid_wrapper/uid_wrapper-config.cmake |
    "${sudo[@]}" tee "$dir/cmake/uid_wrapper-config.cmake" >/dev/null &&
    grep -qs "$dir/" "$dir/cmake/uid_wrapper-config.cmake"
  rc=$?
  rm -rf "$tmp"
  [ $rc = 0 ] && echo "unpacked libuid-wrapper:$1 into $dir"
  return $rc
}
for a in "${uidw[@]}"; do unpack_uid_wrapper "$a"; done

# The target's BusyBox for the device root (tools/device-root), unpacked
# into $busybox_dir/PACKAGE-ARCH: installing it would replace the host's.
# The glibc roots take the shared busybox, the static musl root
# busybox-static; and the target's tcpsvd (ipsvd), which bounds the root's
# connections as on the host: Debian's BusyBox builds have no tcpsvd applet.
busybox_dir=/var/cache/qvcgijson/busybox
unpack_busybox() { # PACKAGE DEBIAN-ARCH PROGRAM
  local dir=$busybox_dir/$1-$2 tmp rc
  [ -x "$dir/$3" ] && return 0
  tmp=$(mktemp -d)
  (cd "$tmp" && { apt-get download -q "$1:$2" >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update -qq && apt-get download -q "$1:$2" >/dev/null; }; }) &&
    "${sudo[@]}" mkdir -p "$dir" && "${sudo[@]}" dpkg-deb -x "$tmp/$1"_*_"$2".deb "$dir"
  rc=$?
  rm -rf "$tmp"
  [ $rc = 0 ] && echo "unpacked $1:$2 into $dir"
  return $rc
}
for a in "${uidw[@]}"; do unpack_busybox busybox "$a" bin/busybox && unpack_busybox ipsvd "$a" usr/bin/tcpsvd; done
[ $src = 0 ] || unpack_busybox busybox-static arm64 bin/busybox

# The musl build's source packages, through a private deb-src list made from
# the system's sources (the system's apt configuration stays as it is).
# bookworm-security's pcre2 and zlib were not on the mirror (404): the
# point release's are asked for.
fetch_musl_sources() {
  local apt=$musl_src/apt p
  local opts=(-o Dir::Etc::SourceList="$apt/src.sources" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$apt/lists" -o APT::Sandbox::User=root)
  ls "$musl_src"/{jansson,glib2.0,libffi,pcre2,zlib}_*.dsc >/dev/null 2>&1 && return 0
  "${sudo[@]}" mkdir -p "$apt/lists/partial"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo[@]}" tee "$apt/src.sources" >/dev/null
  "${sudo[@]}" apt-get "${opts[@]}" update -qq
  for p in jansson glib2.0 libffi pcre2/bookworm zlib/bookworm; do
    ls "$musl_src/${p%%/*}"_*.dsc >/dev/null 2>&1 ||
      (cd "$musl_src" && "${sudo[@]}" apt-get "${opts[@]}" source -qq --download-only "$p")
  done
  echo "fetched the musl build's source packages into $musl_src"
}
[ $src = 0 ] || fetch_musl_sources

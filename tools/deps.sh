#!/usr/bin/env bash
# Installs the Debian packages a job needs, only those that are missing.
# usage: tools/deps.sh build|test|example|nginx|apache|busybox|bench|hardening|cross-arm64|cross-armhf|deb|deb-arm64 ...
set -euo pipefail

build=(cmake make g++ pkg-config libjansson-dev libglib2.0-dev)
test=("${build[@]}" libgtest-dev libgmock-dev libnss-wrapper libuid-wrapper binutils util-linux)
# The manual pages are linted with mandoc.
test+=(mandoc)
example=("${build[@]}" curl jq lighttpd libnss-wrapper libuid-wrapper)
# tools/run-example serves the demo with qvcgi-serve, the end-to-end tests'
# harness: libcurl is its client (crypt(3), in libc6-dev, hashes the demo
# logins).
example+=(libcurl4-openssl-dev)
# The web servers the end-to-end tests and tools/run-example drive.
nginx=(nginx fcgiwrap)
apache=(apache2)
# BusyBox httpd; and sudo, by which lighttpd, nginx and BusyBox run each
# request's program as the logged-in account (the real-accounts tests).
busybox=(busybox)
real_users=(sudo)
# bench/run: the benchmark drivers, the web server it times, the diagnostics.
bench=("${build[@]}" libc6-dev libbenchmark-dev lighttpd wrk valgrind strace binutils util-linux)
# It starts lighttpd with qvcgi-serve (tests/servers), which needs libcurl.
bench+=(curl libcurl4-openssl-dev)
test+=("${example[@]}" "${nginx[@]}" "${apache[@]}" "${busybox[@]}" "${real_users[@]}")
# The end-to-end tests: the load of 64 clients (wrk), the web page in
# headless Chromium, and real accounts per request (Apache with mpm-itk, in
# namespaces: unshare, ip, useradd -P). Installing libapache2-mpm-itk would
# switch the machine's own /etc/apache2 to prefork with mpm_itk enabled, so
# its module is unpacked into $itk_dir instead (below); libcap2 is what it
# links with.
test+=(wrk chromium iproute2 passwd mount libcap2)
itk_dir=/var/cache/qvcgijson/mpm-itk
# tools/run-hardening: valgrind, and clang with libFuzzer (libclang-rt) for
# the fuzzer; its static launcher needs libc.a.
hardening=("${test[@]}" valgrind clang-14 libclang-rt-14-dev libc6-dev)
# tools/run-cross-tests ARCH: Debian's cross compiler, the target's libraries
# (multiarch, beside the host's), qemu-user for running its programs, and the
# host's servers and tools the tests drive. libuid-wrapper is not multiarch:
# run-cross-tests unpacks the target's copy into its build directory.
cross_for() { # DEBIAN-ARCH
  local a=$1
  echo crossbuild-essential-"$a" qemu-user-static "${test[@]}" pkgconf:"$a" \
    libjansson-dev:"$a" libglib2.0-dev:"$a" libgtest-dev:"$a" libgmock-dev:"$a" \
    libnss-wrapper:"$a" libstdc++6:"$a" libcurl4-openssl-dev:"$a"
}
# The ABI guard (tools/check-abi), a test of its own.
test+=(abigail-tools)
hardening+=(abigail-tools)
# tools/build-debs: the Debian packages, and lintian for them; deb-arm64 adds
# what building them for arm64 needs (the architecture is added to dpkg).
# dpkg-checkbuilddeps asks for build-essential itself, whatever is installed.
deb=("${build[@]}" build-essential debhelper dpkg-dev lintian)
deb_arm64=("${deb[@]}" crossbuild-essential-arm64 pkg-config:arm64 libjansson-dev:arm64 libglib2.0-dev:arm64)

want=()
itk=0
for job in "$@"; do
  case $job in
    build) want+=("${build[@]}") ;;
    test | hardening | cross-arm64 | cross-armhf) itk=1 ;;&
    test) want+=("${test[@]}") ;;
    example) want+=("${example[@]}") ;;
    nginx) want+=("${nginx[@]}") ;;
    apache) want+=("${apache[@]}") ;;
    busybox) want+=("${busybox[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    hardening) want+=("${hardening[@]}") ;;
    cross-arm64 | cross-armhf) read -ra more <<<"$(cross_for "${job#cross-}")" && want+=("${more[@]}") ;;
    deb) want+=("${deb[@]}") ;;
    deb-arm64) want+=("${deb_arm64[@]}") ;;
    *) echo "deps.sh: unknown job '$job'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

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

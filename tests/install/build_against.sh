#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the example against the installed copy the way a user's build would,
# then answers requests with it and compares each answer, byte for byte, with
# the in-tree build's (which uses the shared library). CC and CFLAGS, when
# set, go to both kinds of build; PKG_CONFIG is the pkg-config to use, and a
# cross build sets CMAKE_TOOLCHAIN_FILE for the consumer's own cmake run.
#   pkg-config         the flags of pkg-config --cflags --libs qvcgijson
#   pkg-config-static  the archives and Jansson's and GLib's, the C library
#                      shared: -Wl,-Bstatic $(pkg-config --static --libs ...)
#   cmake              target qvcgijson::qvcgijson of the CMake package
#   cmake-static       target qvcgijson::qvcgijson_static (Jansson, GLib shared)
# usage: build_against.sh HOW PREFIX LIBDIR SOURCE REFERENCE CONSUMER WORK
set -eu
how=$1 prefix=$2 libdir=$3 source=$4 reference=$5 consumer=$6 work=$7
pkg_config=${PKG_CONFIG:-pkg-config}
rm -rf "$work"
mkdir -p "$work"

case $how in
  pkg-config | pkg-config-static)
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    cflags=$($pkg_config --cflags qvcgijson)
    # The flags name -lqvcgijson alone; ld finds libqvlog.so.1, which it
    # needs, through the library's RUNPATH $ORIGIN in a private prefix. Built
    # for the system's library directory (as a distribution builds it), the
    # library has no RUNPATH and its users have libqvlog there; this copy is
    # not there, so it is named to ld for the link alone.
    runpath=$(readelf -d "$prefix/$libdir/libqvcgijson.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case ${QVCGI_LIBDIR_KIND:?}:$runpath in
      private:\$ORIGIN) link_help= ;;
      system:) link_help=-Wl,-rpath-link,$prefix/$libdir ;;
      *) echo "FAIL: RUNPATH '$runpath' for a $QVCGI_LIBDIR_KIND library directory"; exit 1 ;;
    esac
    if [ "$how" = pkg-config ]; then
      libs="$($pkg_config --libs qvcgijson) $link_help"
    else
      libs="-Wl,-Bstatic $($pkg_config --static --libs qvcgijson) -Wl,-Bdynamic"
    fi
    # shellcheck disable=SC2086  # the flags are words
    ${CC:-cc} ${CFLAGS:-} -Wall -Wextra -Werror -o "$work/device_api" "$source" $cflags $libs
    ;;
  cmake | cmake-static)
    target=qvcgijson::qvcgijson
    [ "$how" = cmake ] || target=qvcgijson::qvcgijson_static
    cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
      ${PKG_CONFIG:+-DPKG_CONFIG_EXECUTABLE="$PKG_CONFIG"} -DQVCGI_TARGET="$target" \
      -DEXAMPLE_SOURCE="$source" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    found=$(sed -n 's/^qvcgijson_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    [ "$found" = "$prefix/$libdir/cmake/qvcgijson" ] || { echo "FAIL: found the package in '$found'"; exit 1; }
    cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    cp "$work/build/device_api" "$work/device_api"
    ;;
  *) echo "unknown way '$how'"; exit 2 ;;
esac

# What the program loads, as the loader itself lists it (ldd cannot read a
# program of another architecture; this runs through qemu then). A program
# on the shared library must load the installed one, not the build tree's; a
# program on the archives neither.
# QVCGI_DEPS_LIBDIR: where Jansson and GLib are when the loader does not
# know (a musl build's own prefix).
runtime=$prefix/$libdir${QVCGI_DEPS_LIBDIR:+:$QVCGI_DEPS_LIBDIR}
# musl's loader lists them when asked itself (--list).
interp=$(readelf -lW "$work/device_api" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
lister=
case $interp in */ld-musl-*) lister="$interp --list" ;; esac
# shellcheck disable=SC2086  # the loader and its option, or nothing
objects=$(LD_TRACE_LOADED_OBJECTS=1 LD_LIBRARY_PATH="$runtime" $lister "$work/device_api" </dev/null) ||
  { echo "FAIL: the loader cannot list what $work/device_api loads"; exit 1; }
loaded=$(echo "$objects" | sed -n 's/.*libqvcgijson\.so\.1 => \([^ ]*\).*/\1/p')
case $how in
  *-static)
    stray=$(echo "$objects" | grep -E 'libqvcgijson|libqvlog' || true)
    [ -z "$stray" ] || { echo "FAIL: linked with the archives, yet loads $stray"; exit 1; }
    # Everything but the C library from archives: no Jansson or GLib loaded.
    if [ "$how" = pkg-config-static ]; then
      stray=$(echo "$objects" | grep -E 'libjansson|libglib' || true)
      [ -z "$stray" ] || { echo "FAIL: linked with all archives, yet loads $stray"; exit 1; }
    fi
    ;;
  *) [ "$loaded" = "$prefix/$libdir/libqvcgijson.so.1" ] || { echo "FAIL: loads libqvcgijson from '$loaded'"; exit 1; } ;;
esac

ask() { # PROGRAM BODY [LD_LIBRARY_PATH]
  printf '%s' "$2" | env -i PATH=/usr/bin:/bin ${3:+LD_LIBRARY_PATH=$3} REQUEST_METHOD=POST \
    CONTENT_LENGTH=${#2} "$1"
}
fail=0 n=0
for body in '{"method":"getSupportedVersions"}' \
  '[{"method":"getStatus","apiVersion":"1"},{"method":"setHostname","apiVersion":"0","params":{"hostname":7}},{"method":"nope","apiVersion":"2"}]'; do
  n=$((n + 1))
  ask "$work/device_api" "$body" "$runtime" >"$work/answer$n" || { echo "FAIL: exit $? for $body"; fail=1; }
  ask "$reference" "$body" >"$work/expected$n"
  if ! cmp -s "$work/answer$n" "$work/expected$n"; then
    echo "FAIL: answer to $body"; od -c "$work/answer$n" | head -20; fail=1
  elif [ "$(head -c 16 "$work/answer$n")" != "$(printf 'Status: 200 OK\r\n')" ]; then
    echo "FAIL: not a 200 answer to $body"; cat "$work/answer$n"; fail=1
  fi
done
grep -q '"apiVersions": \[' "$work/answer1" || { echo "FAIL: no version list"; fail=1; }
[ $fail = 0 ] && echo "built with $how against $prefix; $n answers as the in-tree build gives them"
exit $fail

#!/bin/sh
# Builds the example against the installed copy the way a user's build would,
# then answers requests with it and compares each answer, byte for byte, with
# the in-tree build's. CC and CFLAGS, when set, go to both kinds of build.
# usage: build_against.sh pkg-config|cmake PREFIX LIBDIR SOURCE REFERENCE CONSUMER WORK
set -eu
how=$1 prefix=$2 libdir=$3 source=$4 reference=$5 consumer=$6 work=$7
rm -rf "$work"
mkdir -p "$work"

case $how in
  pkg-config)
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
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
    # shellcheck disable=SC2046,SC2086  # the flags are words
    ${CC:-cc} ${CFLAGS:-} -Wall -Wextra -Werror -o "$work/device_api" "$source" $(pkg-config --cflags --libs qvcgijson) $link_help
    ;;
  cmake)
    cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLE_SOURCE="$source" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    found=$(sed -n 's/^qvcgijson_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    [ "$found" = "$prefix/$libdir/cmake/qvcgijson" ] || { echo "FAIL: found the package in '$found'"; exit 1; }
    cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    cp "$work/build/device_api" "$work/device_api"
    ;;
  *) echo "unknown way '$how'"; exit 2 ;;
esac

# The program must load the installed library, not the build tree's.
loaded=$(LD_LIBRARY_PATH="$prefix/$libdir" ldd "$work/device_api" | sed -n 's/.*libqvcgijson\.so\.1 => \([^ ]*\).*/\1/p')
[ "$loaded" = "$prefix/$libdir/libqvcgijson.so.1" ] || { echo "FAIL: loads libqvcgijson from '$loaded'"; exit 1; }

ask() { # PROGRAM BODY [LD_LIBRARY_PATH]
  printf '%s' "$2" | env -i PATH=/usr/bin:/bin ${3:+LD_LIBRARY_PATH=$3} REQUEST_METHOD=POST \
    CONTENT_LENGTH=${#2} "$1"
}
fail=0 n=0
for body in '{"method":"getSupportedVersions"}' \
  '[{"method":"getStatus","apiVersion":"1"},{"method":"setHostname","apiVersion":"0","params":{"hostname":7}},{"method":"nope","apiVersion":"2"}]'; do
  n=$((n + 1))
  ask "$work/device_api" "$body" "$prefix/$libdir" >"$work/answer$n" || { echo "FAIL: exit $? for $body"; fail=1; }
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

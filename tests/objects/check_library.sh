#!/bin/sh
# SPDX-License-Identifier: MIT
# The shipped object exports exactly the public names, its table of
# predefined errors has exactly its six rows, and it needs no C++ runtime.
# usage: check_library.sh LIBRARY "EXPORTS" POINTER_SIZE LIBC [LOADER]
# LIBC: the C library's SONAME (libc.so.6; musl's is libc.so).
# LOADER: where the target's stack-protector canary (__stack_chk_guard) is
# not thread-local but a variable of the dynamic loader (ARM), the loader is
# needed too.
set -eu
lib=$1 want=$2 pointer=$3 libc=$4 loader=${5:-}
fail=0

sh "$(dirname "$0")/check_exports.sh" "$lib" "$want" || fail=1

# A row is an int and a pointer, padded to the pointer's alignment.
size=$(nm -D -S --defined-only "$lib" | awk '$4 == "QVCGI_PREDEF_ERR_MSG" {print $2}')
if [ "$((0x${size:-0}))" -ne $((6 * 2 * pointer)) ]; then
  echo "QVCGI_PREDEF_ERR_MSG: $((0x${size:-0})) bytes, want six rows of $((2 * pointer))"; fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
want=$(printf '%s\n' ${loader:+"$loader"} "$libc" libglib-2.0.so.0 libjansson.so.4 libqvlog.so.1 | sort | tr '\n' ' ')
if [ "$needed" != "$want" ]; then
  echo "NEEDED: got '$needed', want '$want'"; fail=1
fi

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libqvcgijson.so.1" ] || { echo "SONAME: got '$soname'"; fail=1; }

[ $fail = 0 ] && echo "exports, table size, NEEDED and SONAME as expected"
exit $fail

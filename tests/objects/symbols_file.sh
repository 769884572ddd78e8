#!/bin/sh
# SPDX-License-Identifier: MIT
# A Debian symbols file names the library's SONAME and exactly its exports.
# usage: symbols_file.sh SYMBOLS SONAME EXPORT...
set -eu
file=$1 soname=$2
shift 2
fail=0
first=$(sed -n '1s/ .*//p' "$file")
[ "$first" = "$soname" ] || { echo "$file: for '$first', the library's SONAME is '$soname'"; fail=1; }
listed=$(sed -n 's/^ \([^@ ]*\)@.*/\1/p' "$file" | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
[ "$listed" = "$want" ] || { echo "$file: lists '$listed', the library exports '$want'"; fail=1; }
[ $fail = 0 ] && echo "$file: $soname, $want"
exit $fail

#!/bin/sh
# SPDX-License-Identifier: MIT
# A program needs exactly the libraries named, in any order (so no C++
# runtime); with none named it is fully static (no loader, nothing needed).
#   check_program_needs.sh PROGRAM [LIBRARY...]
set -eu
program=$1
shift
fail=0
needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')
[ "$needed" = "$want" ] || { echo "$program: NEEDED '$needed', not '$want'"; fail=1; }
if [ $# = 0 ] && readelf -lW "$program" | grep -q ' INTERP '; then
  echo "$program: has a loader (INTERP), not fully static"
  fail=1
fi
[ $fail = 0 ] && echo "$program: needs ${want:-nothing (fully static)}"
exit $fail

#!/bin/sh
# SPDX-License-Identifier: MIT
# Every predefined error, as the library has it, is in the manual page and in
# the protocol document.
# usage: predef_documented.sh PREDEF_ROWS MANPAGE PROTOCOL
set -eu
rows=$("$1")
[ -n "$rows" ] || { echo "FAIL: $1 printed no rows"; exit 1; }
fail=0
printf '%s\n' "$rows" | while IFS= read -r row; do
  grep -qxF "$row" "$2" || { echo "FAIL: $2 lacks: $row"; exit 1; }
  code=$(printf '%s' "$row" | sed 's/.* Ta \([0-9]*\) Ta .*/\1/')
  message=$(printf '%s' "$row" | sed 's/.* Ta [0-9]* Ta //')
  grep -qF "| $code | $message |" "$3" || { echo "FAIL: $3 lacks the row for $code $message"; exit 1; }
done || fail=1
[ $fail = 0 ] && echo "$(printf '%s\n' "$rows" | wc -l) predefined errors documented"
exit $fail

#!/bin/sh
# SPDX-License-Identifier: MIT
# The table of error codes in the protocol document has a row for exactly
# the codes the library has, each with the library's message.
# usage: errors_documented.sh ERROR_ROWS PROTOCOL
set -eu
want=$("$1" | sort)
[ -n "$want" ] || { echo "FAIL: $1 printed no rows"; exit 1; }
got=$(sed -n '/^## Error codes/,/^## /s/^\(| [0-9][0-9]* | [^|]* |\).*/\1/p' "$2" | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: the table of error codes in $2 is not the library's"
  printf 'library:\n%s\ndocument:\n%s\n' "$want" "$got"
  exit 1
fi
echo "$(printf '%s\n' "$want" | wc -l) error codes documented with the library's messages"

#!/bin/sh
# SPDX-License-Identifier: MIT
# A shared object's dynamic symbol table defines exactly the public names,
# whatever the C library (musl's crt objects would add _init and _fini).
# usage: check_exports.sh LIBRARY "EXPORTS"
set -eu
lib=$1 want=$2
# Every defined entry, local ones too: a name in .dynsym is a name shipped.
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
# shellcheck disable=SC2086  # a list of names, one a word
want=$(printf '%s\n' $want | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "$lib exports: got '$got', want '$want'"
  exit 1
fi
echo "$lib exports: $got"

#!/bin/sh
# SPDX-License-Identifier: MIT
# A shipped archive is one object whose only global definitions are the
# public names, built with the shared library's hardening: the stack
# protector in every compile unit (as the debug info records it), a
# non-executable stack note, the fortified or protected calls it needs, and
# nothing of the C++ runtime.
#   check_archive.sh ARCHIVE "PUBLIC NAMES" [SYMBOL...]
# Each SYMBOL must be imported (undefined in the archive).
set -eu
. "$(dirname "$0")/elf_checks.sh"
archive=$1 want=$2
shift 2
fail=0

members=$(ar t "$archive" | tr '\n' ' ')
case $members in
  *" "*" "*) echo "$archive: more than one object: $members"; fail=1 ;;
esac
globals=$(nm -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort | tr '\n' ' ')
# shellcheck disable=SC2086  # a list of names, one a word
want=$(printf '%s\n' $want | sort | tr '\n' ' ')
[ "$globals" = "$want" ] || { echo "$archive: global names '$globals', want '$want'"; fail=1; }

# An object without the note, or with the note's section executable, makes
# the program's stack executable.
note=$(readelf -SW "$archive" | grep '\.note\.GNU-stack' || true)
case $note in
  "") echo "$archive: no .note.GNU-stack (an executable stack by default)"; fail=1 ;;
  *" X"* | *"AX"*) echo "$archive: .note.GNU-stack asks for an executable stack"; fail=1 ;;
esac

check_protector "$archive"
imports=$(nm -u "$archive" | awk 'NF == 2 { print $2 }')
check_imports "$archive" "$imports" "$@"
check_no_cxx_runtime "$archive" "$imports"

[ $fail = 0 ] && echo "$archive: one object, global: $want; stack protector, GNU-stack, no C++ runtime${*:+, $*}"
exit $fail

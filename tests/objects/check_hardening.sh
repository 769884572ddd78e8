#!/bin/sh
# SPDX-License-Identifier: MIT
# A shipped object is built hardened: full RELRO (a GNU_RELRO segment and
# BIND_NOW, from -z relro -z now), a stack that is not executable, the stack
# protector in every compile unit (as the debug info records it), and the
# fortified or protected calls the code needs.
#   check_hardening.sh OBJECT [SYMBOL...]
# Each SYMBOL must be imported, e.g. __stack_chk_fail where a function keeps a
# buffer on the stack, __snprintf_chk where a fortified call was made. Name
# only what the code needs: the compiler adds neither where nothing is at risk.
set -eu
. "$(dirname "$0")/elf_checks.sh"
obj=$1
shift
fail=0

segments=$(readelf -lW "$obj")
dynamic=$(readelf -dW "$obj")
echo "$segments" | grep -q ' GNU_RELRO ' || { echo "$obj: no GNU_RELRO segment"; fail=1; }
echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
  { echo "$obj: no BIND_NOW, so RELRO is partial"; fail=1; }
stack=$(echo "$segments" | awk '$1 == "GNU_STACK" {print $7}')
case $stack in
  "") echo "$obj: no GNU_STACK header (an executable stack by default)"; fail=1 ;;
  *E*) echo "$obj: executable stack ($stack)"; fail=1 ;;
esac

check_protector "$obj"
check_imports "$obj" "$(nm -D --undefined-only "$obj" | awk '{print $2}' | sed 's/@.*//')" "$@"

[ $fail = 0 ] && echo "$obj: RELRO, BIND_NOW, GNU_STACK $stack, stack protector${*:+, $*}"
exit $fail

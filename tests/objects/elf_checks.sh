# SPDX-License-Identifier: MIT
# shellcheck shell=sh disable=SC2034  # fail is the sourcing script's
# Sourced by check_hardening.sh and check_archive.sh: the checks both make.
# Each sets fail=1 and says why when its check fails.

# check_protector FILE: the stack protector in every compile unit, as the
# debug info records it.
# musl's crti.s and crtn.s (the _init and _fini of every object it links)
# are assembler, with no compiler flags to record: left out.
check_protector() {
  producers=$(readelf --debug-dump=info "$1" 2>/dev/null | awk '
    function unit() { if (p != "" && !(n ~ /^crt\/[^\/]+\/crt[in]\.s$/ && p ~ /^GNU AS /)) print p }
    /DW_TAG_compile_unit/ { unit(); n = ""; p = "" }
    /DW_AT_name/ && n == "" { n = $NF }
    /DW_AT_producer/ && p == "" { sub(/.*DW_AT_producer *: *(\(indirect string[^)]*\): *)?/, ""); p = $0 }
    END { unit() }')
  if [ -n "$producers" ]; then
    unprotected=$(echo "$producers" | grep -Evc -- '-fstack-protector-(strong|all)' || true)
    [ "$unprotected" = 0 ] || { echo "$1: $unprotected compile units without stack protector"; fail=1; }
  else
    echo "$1: no debug info, stack protector flags not checked"
  fi
}

# check_imports FILE IMPORTS SYMBOL...: each SYMBOL is among IMPORTS (one a line).
check_imports() {
  file=$1 imports=$2
  shift 2
  for symbol in "$@"; do
    [ -n "$symbol" ] || continue
    echo "$imports" | grep -qx "$symbol" || { echo "$file: does not import $symbol"; fail=1; }
  done
}

# check_no_cxx_runtime FILE IMPORTS: none of IMPORTS (one a line) is a name of
# the C++ runtime (mangled names, __cxa_*, __gxx_*): the library must load,
# and link statically, where there is no C++ library (musl).
check_no_cxx_runtime() {
  cxx=$(echo "$2" | grep -E '^(_Z|__cxa|__gxx)' | tr '\n' ' ' || true)
  [ -z "$cxx" ] || { echo "$1: imports C++ runtime names: $cxx"; fail=1; }
}

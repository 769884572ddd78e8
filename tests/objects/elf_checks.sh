# shellcheck shell=sh disable=SC2034  # fail is the sourcing script's
# Sourced by check_hardening.sh and check_archive.sh: the checks both make.
# Each sets fail=1 and says why when its check fails.

# check_protector FILE: the stack protector in every compile unit, as the
# debug info records it.
check_protector() {
  producers=$(readelf --debug-dump=info "$1" 2>/dev/null | grep 'DW_AT_producer' || true)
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

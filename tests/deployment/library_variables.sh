#!/bin/sh
# SPDX-License-Identifier: MIT
# The list of the library's CGI variables (cmake/deployment.cmake), which
# the launchers pass on to the program, against what the library reads:
# every getenv (g_getenv, secure_getenv) in its sources names a variable of
# the list, with a literal name, and every name of the list is read.
# usage: library_variables.sh 'NAME...' SOURCE_DIR...
set -u
listed=$(printf '%s\n' "$1" | tr -s ' ' '\n' | sort -u)
shift
tokens=$(grep -rhoE '\b(g_|secure_)?getenv\b' "$@" | wc -l)
calls=$(grep -rhoE '\b(g_|secure_)?getenv *\( *"[A-Za-z0-9_]*" *\)' "$@")
read=$(printf '%s\n' "$calls" | sed -nE 's/.*"([A-Za-z0-9_]*)".*/\1/p' | sort -u)
fail=0
if [ "$tokens" -ne "$(printf '%s\n' "$calls" | grep -c getenv)" ]; then
  echo "a getenv without a literal name on its line (which variable it reads cannot be told):"
  grep -rnE '\b(g_|secure_)?getenv\b' "$@" | grep -vE 'getenv *\( *"[A-Za-z0-9_]*" *\)'
  fail=1
fi
for name in $read; do
  printf '%s\n' "$listed" | grep -qx "$name" ||
    { echo "read by the library, not in the list: $name"; fail=1; }
done
for name in $listed; do
  printf '%s\n' "$read" | grep -qx "$name" ||
    { echo "in the list, not read by the library: $name"; fail=1; }
done
[ $fail = 0 ] && echo "the library reads the $(printf '%s\n' "$listed" | wc -l) variables of the list, no other"
exit $fail

#!/bin/sh
# SPDX-License-Identifier: MIT
# Lints manual pages, failing on any warning: mandoc where it is installed
# (tools/deps.sh installs it for the tests), else groff.
# usage: lint_man.sh PAGE...
set -u
fail=0
for page in "$@"; do
  if command -v mandoc >/dev/null; then
    mandoc -T lint -W warning "$page" || fail=1
  else
    out=$(groff -ww -z -mdoc "$page" 2>&1)
    [ -z "$out" ] || { echo "$out"; fail=1; }
  fi
done
[ $fail = 0 ] && echo "$# pages lint clean"
exit $fail

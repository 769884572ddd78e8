#!/bin/sh
# SPDX-License-Identifier: MIT
# same_answers.sh A B: every request of same_answers.cases, and a few large
# bodies, through programs A and B as a web server starts them (a bare
# environment, the body on standard input); standard output, standard error
# and the exit status must agree byte for byte. The musl build's static
# example against the glibc build's.
set -u
a=$1 b=$2
cases=$(dirname "$0")/same_answers.cases
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tab=$(printf '\t')
pass=0 fail=0 n=0

one() { # METHOD LENGTH ENVIRONMENT BODY-FILE
  for p in a b; do
    prog=$a
    [ $p = a ] || prog=$b
    case $2 in
      auto) length=CONTENT_LENGTH=$(wc -c <"$4" | tr -d ' ') ;;
      none) length= ;;
      *) length="CONTENT_LENGTH=$2" ;;
    esac
    extra=$3
    [ "$extra" != - ] || extra=
    # shellcheck disable=SC2086  # the extra variables are words
    env -i PATH=/usr/bin:/bin REQUEST_METHOD="$1" ${length:+"$length"} $extra "$prog" <"$4" \
      >"$work/$n.$p.out" 2>"$work/$n.$p.err"
    echo "exit $?" >>"$work/$n.$p.out"
  done
  if cmp -s "$work/$n.a.out" "$work/$n.b.out" && cmp -s "$work/$n.a.err" "$work/$n.b.err"; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "DIFFERENT: $1 $2 $3 $(head -c 80 "$4")"
    diff "$work/$n.a.out" "$work/$n.b.out" | head -5
  fi
}

while IFS="$tab" read -r method length extra body; do
  case $method in '#'* | '') continue ;; esac
  n=$((n + 1))
  printf '%s' "$body" >"$work/$n.body"
  one "$method" "$length" "$extra" "$work/$n.body"
done <"$cases"

big() { # what prints the body
  n=$((n + 1))
  "$@" >"$work/$n.body"
  one POST auto - "$work/$n.body"
}
batch() { # COUNT
  printf '['
  i=1
  while [ "$i" -lt "$1" ]; do printf '{"method":"getStatus","apiVersion":"2","context":"c%d"},' "$i"; i=$((i + 1)); done
  printf '{"method":"nope","apiVersion":"2"}]'
}
long_context() { printf '{"method":"getStatus","apiVersion":"2","context":"'; head -c 1000000 /dev/zero | tr '\0' x; printf '"}'; }
deep() { i=0; while [ $i -lt 5000 ]; do printf '['; i=$((i + 1)); done; printf ']%.0s' $(seq 5000); }
big batch 1000
big long_context
big deep
echo "$pass the same, $fail different"
[ $fail = 0 ]

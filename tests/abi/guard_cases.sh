#!/bin/sh
# SPDX-License-Identifier: MIT
# Shows that tools/check-abi tells ABI breaks from harmless edits: a copy of
# the library's sources gets one edit at a time, is rebuilt, and is checked
# against the real baselines.
# usage: guard_cases.sh SOURCE WORK
set -eu
src=$1 work=$2
copy=$work/src build=$work/build
rm -rf "$work"
mkdir -p "$copy"
# Everything a build without tests needs; no build trees.
for part in "$src"/*; do
  case ${part##*/} in build* | obj-* | debian | tests | fuzz | bench) continue ;; esac
  cp -a "$part" "$copy/"
done
cmake -S "$copy" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVCGI_TESTS=OFF \
  -DQVCGI_WERROR=OFF >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }

header=include/qvcgi/qvcgi.h api=src/api.cc exports=cmake/exports.cmake
# shellcheck disable=SC2317  # called from the case table through eval
edit() { # FILE SED-SCRIPT: the edit must change the file
  sed "$2" "$copy/$1" >"$work/edited"
  if cmp -s "$work/edited" "$copy/$1"; then
    echo "FAIL: case '$name' no longer applies to $1 (edit '$2' changed nothing)"
    exit 1
  fi
  cat "$work/edited" >"$copy/$1"
}

fail=0
while IFS='|' read -r name expect edits; do
  [ -n "$name" ] || continue
  for f in $header $api $exports; do cp "$src/$f" "$copy/$f"; done
  eval "$edits"
  cmake --build "$build" --target qvcgijson qvlog >"$work/build.log" 2>&1 ||
    { echo "FAIL: case '$name' does not build"; cat "$work/build.log"; fail=1; continue; }
  if "$src/tools/check-abi" "$build" >"$work/check.log" 2>&1; then got=passes; else got=fails; fi
  if [ "$got" = "$expect" ]; then
    echo "ok: $name: check-abi $got"
  else
    echo "FAIL: $name: check-abi $got, expected it $expect"; cat "$work/check.log"; fail=1
  fi
done <<'CASES'
unchanged|passes|:
struct field type, same size|fails|edit $header 's/^  int code;  /  long code; /'
struct field type, new size|fails|edit $header 's/^  uint32_t minor;/  uint64_t minor;/'
parameter type|fails|edit $header 's/qvcgi_create_error(int code,/qvcgi_create_error(long code,/'; edit $api 's/qvcgi_create_error(int code,/qvcgi_create_error(long code,/'
export removed|fails|edit $exports '/^set(QVCGI_EXPORTS/s/ qvcgi_create_error//'
new comment|passes|edit $header 's|^QVCGI_EXPORT json_t \*qvcgi_create_error|/* A new comment. */\n&|'
parameter renamed|passes|edit $header 's/qvcgi_create_error(int code,/qvcgi_create_error(int error_code,/'; edit $api 's/qvcgi_create_error(int code, \(.*\)$/qvcgi_create_error(int error_code, \1\n  int code = error_code;/'
export added|passes|edit $exports '/^set(QVCGI_EXPORTS/s/)$/ qvcgi_added)/'; printf '\nextern "C" QVCGI_EXPORT int qvcgi_added(void) { return 1; }\n' >>"$copy/$api"
CASES
[ $fail = 0 ] && echo "check-abi fails on every break and passes every harmless edit"
exit $fail

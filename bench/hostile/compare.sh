#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hostile bodies of 1 MiB (shapes.c) through the library of this tree and of
# an older one, the two taking turns in one run with json_loads alone (the
# body read and parsed, nothing else): CPU (user + sys from wait4), peak
# memory, and the answer's size. Prints a Markdown table.
#
#   bash bench/hostile/compare.sh BEFORE_TREE [ROUNDS [SHAPE[:BYTES]...]]
#   bash bench/hostile/compare.sh --polite BEFORE_TREE [ROUNDS]
#
# (default: every shape of shapes.c at 1 MiB). --polite: one request and a
# batch of 10,000 getStatus requests instead, through both libraries, shared
# and linked with all archives, against the hand-written program (b).
# BEFORE_TREE: a checkout of the older library, e.g.
#   mkdir /tmp/before && git archive fa880d2 | tar -x -C /tmp/before
# BENCH_DIR: the build directory (default build-bench-hostile in this tree).
# Both answers must be the same bytes; the script stops if they are not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
polite=0
[ "${1:-}" != --polite ] || { polite=1 && shift; }
[ $# -ge 1 ] || { echo "usage: bench/hostile/compare.sh [--polite] BEFORE_TREE [ROUNDS [SHAPE[:BYTES]...]]" >&2; exit 2; }
before_src=$(cd "$1" && pwd)
rounds=${2:-5}
shift $(($# > 1 ? 2 : 1))
B=${BENCH_DIR:-$root/build-bench-hostile}
flags=(-O2 -g -std=c99 -Wall -Wextra -Werror)

# build LABEL TREE: the library installed into B/LABEL, and the example
# application on it (found through its RUNPATH, the library's $ORIGIN).
build() {
  local label=$1 src=$2 lib
  cmake -S "$src" -B "$B/build-$label" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$B/$label" -DQVCGI_TESTS=OFF >/dev/null
  cmake --build "$B/build-$label" -j"$(nproc)" >/dev/null
  cmake --install "$B/build-$label" >/dev/null
  lib=$(dirname "$(find "$B/$label" -name libqvcgijson.so.1 | head -1)")
  # shellcheck disable=SC2046 # the flags are words
  {
    cc "${flags[@]}" -o "$B/bin/$label" "$root/examples/device_api.c" -I"$B/$label/include" \
      $(pkg-config --cflags --libs jansson) -L"$lib" -lqvcgijson -Wl,-rpath,"$lib"
    # Only the C library shared, as README.md's static link line gives it.
    cc "${flags[@]}" -o "$B/bin/$label-archives" "$root/examples/device_api.c" \
      $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags qvcgijson) \
      -Wl,-Bstatic $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --static --libs qvcgijson) -Wl,-Bdynamic
  }
}

mkdir -p "$B/bin" "$B/bodies"
echo "building into $B ..." >&2
build before "$before_src"
build after "$root"
# shellcheck disable=SC2046
cc "${flags[@]}" -D_DEFAULT_SOURCE -DHANDWRITTEN_PARSE_ONLY -o "$B/bin/json_loads" \
  "$root/bench/baseline/handwritten.c" $(pkg-config --cflags --libs jansson glib-2.0)
cc "${flags[@]}" -o "$B/bin/spawn_bench" "$root/bench/driver/spawn_bench.c"
cc "${flags[@]}" -o "$B/bin/shapes" "$root/bench/hostile/shapes.c"

# polite MEMNSS BODY:ROUNDS...: the programs taking turns on each body; with
# MEMNSS 1 the user and group lookups are answered from memory (memory_nss.c).
# spawn_bench's JSON lines as the columns the tables read: label, median,
# p10, p90 and least wall time (us), the paired wall ratio, peak RSS (kB),
# user and system CPU (us).
columns() {
  jq -r '[.label, .median_us, .p10_us, .p90_us, .min_us, .ratio, .maxrss_kb, .user_us, .sys_us] | @tsv'
}
polite_rows() {
  local memnss=$1 arg body name lines
  shift
  for arg in "$@"; do
    body=${arg%:*}
    name=$(basename "$body" .json)
    mkdir -p "$B/out/$name"
    lines=$(if [ "$memnss" = 1 ]; then export LD_PRELOAD=$B/bin/libmemnss.so; fi
      "$B/bin/spawn_bench" -n "${arg##*:}" -w 2 -r handwritten -o "$B/out/$name" "$body" \
        handwritten="$B/bin/handwritten" before="$B/bin/before" after="$B/bin/after" \
        before-archives="$B/bin/before-archives" after-archives="$B/bin/after-archives" | columns)
    for p in before after before-archives after-archives; do
      cmp -s "$B/out/$name/handwritten.out" "$B/out/$name/$p.out" || {
        echo "compare: $p answered $name unlike (b)" >&2
        exit 1
      }
    done
    echo "$lines" | awk -v name="$name" -v nss="$([ "$memnss" = 1 ] && echo "from memory" || echo stock)" '
      { ratio[$1] = $6; ms[$1] = $2 / 1000 }
      END {
        printf "| %s | %s | %.3f | %.3f (%.3f) | **%.3f** (%.3f) | %.3f (%.3f) | **%.3f** (%.3f) |\n",
          name, nss, ms["handwritten"], ratio["before"], ms["before"], ratio["after"], ms["after"],
          ratio["before-archives"], ms["before-archives"], ratio["after-archives"], ms["after-archives"]
      }'
  done
}
if [ "$polite" = 1 ]; then
  # shellcheck disable=SC2046
  cc "${flags[@]}" -D_DEFAULT_SOURCE -o "$B/bin/handwritten" "$root/bench/baseline/handwritten.c" \
    $(pkg-config --cflags --libs jansson glib-2.0)
  cc "${flags[@]}" -o "$B/bin/make_body" "$root/bench/driver/make_body.c"
  cc -O2 -shared -fPIC -o "$B/bin/libmemnss.so" "$root/bench/inproc/memory_nss.c"
  "$B/bin/make_body" single >"$B/bodies/one-request.json"
  "$B/bin/make_body" 10000 >"$B/bodies/batch-10000.json"
  echo "| body | NSS | (b) ms | before / (b) (ms) | **after / (b)** (ms) | all archives: before / (b) | **after / (b)** |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for memnss in 0 1; do
    polite_rows "$memnss" "$B/bodies/one-request.json:$rounds" \
      "$B/bodies/batch-10000.json:$(((rounds + 9) / 10))"
  done
  echo
  echo "Medians over $rounds interleaved rounds (one request; a tenth of them for the batch) of each"
  echo "program's time divided by (b)'s in the same round; in brackets the median time in ms."
  exit 0
fi

echo "| shape | repeats | answer B | CPU before ms | **CPU after ms** | after / before | wall, paired |" \
  "peak before MiB | **peak after MiB** | json_loads alone MiB | peak target MiB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
# shellcheck disable=SC2046 # the names are words
[ $# -gt 0 ] || set -- $("$B/bin/shapes" -l)
for arg in "$@"; do
  shape=${arg%%:*}
  bytes=1048576
  [ "$shape" = "$arg" ] || bytes=${arg#*:}
  label=$shape
  [ "$bytes" = 1048576 ] || label="$shape, $bytes B"
  body=$B/bodies/$shape-$bytes.json
  out=$B/out/$shape-$bytes
  units=$("$B/bin/shapes" "$shape" "$bytes" 2>&1 >"$body")
  mkdir -p "$out"
  lines=$("$B/bin/spawn_bench" -n "$rounds" -w 1 -r before -o "$out" "$body" \
    before="$B/bin/before" after="$B/bin/after" json_loads="$B/bin/json_loads" | columns)
  cmp -s "$out/before.out" "$out/after.out" || {
    echo "compare: the two libraries answered $shape differently ($out)" >&2
    exit 1
  }
  echo "$lines" | awk -v shape="$label" -v n="$units" -v answer="$(stat -c %s "$out/after.out")" '
    { cpu[$1] = ($8 + $9) / 1000; rss[$1] = $7 / 1024; paired[$1] = $6 }
    END {
      mib = 1048576
      target = 1.1 * (rss["json_loads"] > answer / mib ? rss["json_loads"] : answer / mib) + 8
      printf "| %s | %s | %d | %.0f | **%.0f** | %.2f | %.2f | %.1f | **%.1f** | %.1f | %.1f %s |\n",
        shape, n, answer, cpu["before"], cpu["after"], cpu["after"] / cpu["before"], paired["after"],
        rss["before"], rss["after"], rss["json_loads"], target,
        rss["after"] <= target ? "met" : "NOT met"
    }'
done
echo
echo "Medians of $rounds interleaved rounds (before, after, json_loads alone); CPU = user + sys from wait4;"
echo "wall, paired: the median over the rounds of after's wall time divided by before's in the same round."
echo "The two libraries' answers are compared byte for byte."
echo "Peak target: 1.1 x max(json_loads alone, the answer) + 8 MiB."

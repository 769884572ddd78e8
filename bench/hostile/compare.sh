#!/usr/bin/env bash
# Hostile bodies of 1 MiB (shapes.c) through the library of this tree and of
# an older one, the two taking turns in one run with json_loads alone (the
# body read and parsed, nothing else): CPU (user + sys from wait4), peak
# memory, and the answer's size. Prints a Markdown table.
#
#   bash bench/hostile/compare.sh BEFORE_TREE [ROUNDS]
#
# BEFORE_TREE: a checkout of the older library, e.g.
#   mkdir /tmp/before && git archive fa880d2 | tar -x -C /tmp/before
# BENCH_DIR: the build directory (default build-bench-hostile in this tree).
# Both answers must be the same bytes; the script stops if they are not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: bench/hostile/compare.sh BEFORE_TREE [ROUNDS]" >&2; exit 2; }
before_src=$(cd "$1" && pwd)
rounds=${2:-5}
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
  cc "${flags[@]}" -o "$B/bin/$label" "$root/examples/device_api.c" -I"$B/$label/include" \
    $(pkg-config --cflags --libs jansson) -L"$lib" -lqvcgijson -Wl,-rpath,"$lib"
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

echo "| shape | repeats | answer B | CPU before ms | **CPU after ms** | after / before |" \
  "peak before MiB | **peak after MiB** | json_loads alone MiB | peak target MiB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for shape in $("$B/bin/shapes" -l); do
  body=$B/bodies/$shape.json
  out=$B/out/$shape
  units=$("$B/bin/shapes" "$shape" 2>&1 >"$body")
  mkdir -p "$out"
  lines=$("$B/bin/spawn_bench" -n "$rounds" -w 1 -o "$out" "$body" \
    before="$B/bin/before" after="$B/bin/after" json_loads="$B/bin/json_loads")
  cmp -s "$out/before.out" "$out/after.out" || {
    echo "compare: the two libraries answered $shape differently ($out)" >&2
    exit 1
  }
  echo "$lines" | awk -v shape="$shape" -v n="$units" -v answer="$(stat -c %s "$out/after.out")" '
    { cpu[$1] = ($8 + $9) / 1000; rss[$1] = $7 / 1024 }
    END {
      mib = 1048576
      target = 1.1 * (rss["json_loads"] > answer / mib ? rss["json_loads"] : answer / mib) + 8
      printf "| %s | %s | %d | %.0f | **%.0f** | %.2f | %.1f | **%.1f** | %.1f | %.1f %s |\n",
        shape, n, answer, cpu["before"], cpu["after"], cpu["after"] / cpu["before"],
        rss["before"], rss["after"], rss["json_loads"], target,
        rss["after"] <= target ? "met" : "NOT met"
    }'
done
echo
echo "Medians of $rounds interleaved rounds (before, after, json_loads alone); answers compared byte for byte."
echo "Peak target: 1.1 x max(json_loads alone, the answer) + 8 MiB."

# shellcheck shell=bash disable=SC2154,SC2153  # root and LIBDIR are bench/run's
# Sourced by bench/run: one function per part of the table, each printing
# Markdown. Needs B, BIN, LIBDIR, QUICK and the namespace from ns.sh.
# (a) = floor, (b) = handwritten, lib = examples/device_api.c on the library;
# library-static on its archives, library-archives on Jansson's and GLib's too.

# heading TITLE: a part of the table, as a Markdown heading.
heading() {
  echo
  echo "## $1"
  echo
}

# columns "A | B | ...": a table's header row and the row under it.
columns() {
  echo "| $1 |"
  echo "$1" | awk -F'|' '{ s = "|"; for (i = 1; i <= NF; i++) s = s "---|"; print s }'
}

SIZES=(1 100 10000 100000)

make_bodies() {
  local dir=$1 n
  mkdir -p "$dir"
  "$BIN/make_body" single >"$dir/single.json"
  for n in "${SIZES[@]}"; do "$BIN/make_body" "$n" >"$dir/body-$n.json"; done
  for n in 1 8 64; do "$BIN/make_body" -b $((n * 1024 * 1024)) >"$dir/mb-$n.json"; done
  "$BIN/make_body" -e "$HOSTILE_VERSIONED" "$HOSTILE_COUNT" >"$dir/hostile-versioned.json"
  "$BIN/make_body" -e "$HOSTILE_BARE" "$HOSTILE_COUNT" >"$dir/hostile-bare.json"
}

# spawn MODE ROUNDS WARMUP BODY OUTDIR LABEL=PROGRAM...: the driver's lines.
spawn() {
  local mode=$1 rounds=$2 warmup=$3 body=$4 out=$5
  shift 5
  mkdir -p "$out"
  in_ns "$mode" "$BIN/spawn_bench" -n "$rounds" -w "$warmup" -r handwritten -o "$out" "$body" "$@"
}

# same_answer DIR [PROGRAM...]: the library answered as (b) did, and as each
# PROGRAM did.
same_answer() {
  local dir=$1 p
  shift
  for p in handwritten "$@"; do
    cmp -s "$dir/library.out" "$dir/$p.out" || {
      echo "bench: $p and the library answered differently in $dir" >&2
      exit 1
    }
  done
}

# single_table [PROGRAM LABEL]: the driver's lines (the floor's first) as a
# table of every program, or of PROGRAM alone, named LABEL.
single_table() {
  columns "program | median ms | p10..p90 ms | x (a) | x (b) | user ms"
  awk -v only="${1:-}" -v label="${2:-}" '
    NR == 1 { floor = $2 }
    only == "" || $1 == only {
      printf "| %s | %.3f | %.3f..%.3f | %.2f | %.3f | %.3f |\n", label != "" ? label : $1,
        $2 / 1000, $3 / 1000, $4 / 1000, $2 / floor, $6, $8 / 1000 }'
}

mode_text() {
  case $1 in
    groups) echo "groups present in /etc/group" ;;
    stock) echo "stock /etc/group (admin, viewer missing)" ;;
  esac
}

section_single() {
  local rounds=$((QUICK ? 300 : 1500)) mode out p static=() static_args=()
  # The archives' programs, where the library built archives.
  for p in library-static library-archives; do
    [ ! -x "$BIN/$p" ] || { static+=("$p") && static_args+=("$p=$BIN/$p"); }
  done
  heading "One request, whole process"
  echo "Fresh process per request, CGI environment, body on stdin, $rounds interleaved rounds."
  echo "x(b) is the median over the rounds of lib/(b) in the same round."
  for mode in groups stock; do
    out=$(spawn "$mode" "$rounds" 50 "$B/bodies/single.json" "$B/out/single-$mode" \
      floor="$BIN/floor" handwritten="$BIN/handwritten" library="$BIN/library" \
      library-runpath="$BIN/library-runpath" "${static_args[@]}")
    same_answer "$B/out/single-$mode" "${static[@]}"
    echo
    echo "$(mode_text "$mode"):"
    echo
    echo "$out" | single_table
  done
  if [ -n "${NS_NORUNPATH:-}" ]; then
    echo
    echo "The installed libqvcgijson has RUNPATH $(runpath_of "$LIBDIR/libqvcgijson.so.1"); the same objects"
    echo "with it removed (groups present, a separate run):"
    echo
    NS_DIR=$NS_NORUNPATH spawn groups "$rounds" 50 "$B/bodies/single.json" "$B/out/single-norunpath" \
      floor="$BIN/floor" handwritten="$BIN/handwritten" library="$BIN/library" |
      single_table library "library, no RUNPATH"
  fi
  echo
  echo "library-runpath: the same application linked with a RUNPATH to the prefix."
  echo "library-static: linked with libqvcgijson.a and libqvlog.a, Jansson and GLib shared."
  echo "library-archives: linked with Jansson's and GLib's archives too, only the C library shared."
  echo "Targets: lib <= 1.10 x (b), library-static <= 1.02 x (b), library-archives <= 0.92 x (b)."
}

runpath_of() {
  readelf -dW "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'
}

# A copy of the prefix whose libqvcgijson has no RUNPATH, with its own cache.
prepare_norunpath() {
  NS_NORUNPATH=
  [ -n "$(runpath_of "$LIBDIR/libqvcgijson.so.1")" ] || return 0
  local copy=$B/prefix-norunpath ns_main=$NS_DIR
  rm -rf "$copy"
  cp -a "$B/prefix" "$copy"
  local libdir=$copy/${LIBDIR#"$B/prefix/"}
  cmake -DF="$(readlink -f "$libdir/libqvcgijson.so.1")" -P "$root/bench/sh/remove_rpath.cmake"
  prepare_namespace "$libdir" "$B/ns-norunpath"
  NS_NORUNPATH=$NS_DIR
  NS_DIR=$ns_main
}

section_diagnostics() {
  local p body=$B/bodies/single.json len d=$B/diag
  len=$(stat -c %s "$body")
  mkdir -p "$d"
  heading "Where the time of one request goes (groups present)"
  columns "program | instructions (callgrind) | of which ld.so | ld.so relocations | ld.so startup cycles | syscalls | failed syscalls | objects loaded"
  for p in floor handwritten library library-runpath library-static library-archives; do
    [ -x "$BIN/$p" ] || continue # no archives in an older library tree
    local cgi=(env -i REQUEST_METHOD=POST CONTENT_LENGTH="$len" PATH=/usr/bin:/bin)
    in_ns groups "${cgi[@]}" valgrind --tool=callgrind --callgrind-out-file="$d/cg.$p" \
      "$BIN/$p" <"$body" >/dev/null 2>"$d/cg.$p.err"
    callgrind_annotate --threshold=100 "$d/cg.$p" >"$d/cg.$p.txt" 2>/dev/null || true
    in_ns groups "${cgi[@]}" LD_DEBUG=statistics "$BIN/$p" <"$body" 2>"$d/ld.$p" >/dev/null
    in_ns groups "${cgi[@]}" strace -c -f -o "$d/st.$p" "$BIN/$p" <"$body" >/dev/null
    in_ns groups "${cgi[@]}" LD_DEBUG=files "$BIN/$p" <"$body" 2>"$d/files.$p" >/dev/null
    local total ldso relocs cycles calls errors objects
    total=$(sed -n 's/.*Collected : //p' "$d/cg.$p.err")
    ldso=$(awk '/ld-linux/ { n = $1; gsub(",", "", n); s += n } END { print s + 0 }' "$d/cg.$p.txt")
    relocs=$(sed -n 's/.*final number of relocations: //p' "$d/ld.$p")
    cycles=$(sed -n 's/.*total startup time in dynamic loader: \([0-9]*\).*/\1/p' "$d/ld.$p")
    calls=$(awk '$NF == "total" { print $4 }' "$d/st.$p")
    errors=$(awk '$NF == "total" { print NF == 6 ? $5 : 0 }' "$d/st.$p")
    objects=$(grep -c 'generating link map' "$d/files.$p" || true)
    printf '| %s | %s | %s (%s%%) | %s | %s | %s | %s | %s |\n' "$p" "$total" "$ldso" \
      "$(awk -v a="$ldso" -v b="${total//,/}" 'BEGIN { printf "%.0f", b ? 100 * a / b : 0 }')" \
      "${relocs:--}" "${cycles:--}" "$calls" "$errors" "$objects"
  done
  echo
  echo "Failed syscalls include the NSS lookups' misses; the floor is static (no loader)."
  echo "Files: $d (callgrind, LD_DEBUG, strace -c)."
}

# Per-element rows of the whole-process batches; $1: mode, $2: sizes.
batch_rows() {
  local mode=$1 n rounds out
  shift
  for n in "$@"; do
    case $n in
      1 | 100) rounds=$((QUICK ? 30 : 200)) ;;
      10000) rounds=$((QUICK ? 2 : 7)) ;;
      *) rounds=$((QUICK ? 1 : 3)) ;;
    esac
    [ "$mode" = stock ] && [ "$n" -ge 10000 ] && rounds=$((QUICK ? 1 : 3))
    out=$(spawn "$mode" "$rounds" 1 "$B/bodies/body-$n.json" "$B/out/batch-$mode-$n" \
      handwritten="$BIN/handwritten" library="$BIN/library")
    same_answer "$B/out/batch-$mode-$n"
    echo "$out" | awk -v n="$n" -v mode="$mode" -v r="$rounds" '
      $1 == "handwritten" { b = $2 }
      $1 == "library" { l = $2; ratio = $6 }
      END { printf "| %s | %d | %d | %.1f | %.1f | %.2f | %.2f | %.3f |\n",
              mode, n, r, b / 1000, l / 1000, b / n, l / n, ratio }'
  done
}

section_batch() {
  heading "Batches, whole process"
  columns "NSS | elements | rounds | (b) ms | lib ms | (b) us/element | lib us/element | lib / (b)"
  batch_rows groups "${SIZES[@]}"
  batch_rows stock "${SIZES[@]}"
  echo
  echo "Target: <= 1.02 x (b) at 10,000 elements."
}

# 1 MB of requests for a method that does not exist: each passes its checks,
# so each needs the caller's level. The same batch without apiVersion fails
# its checks in every element and needs none.
HOSTILE_COUNT=33000
HOSTILE_VERSIONED='{"method":"x","apiVersion":"1"}'
HOSTILE_BARE='{"method":"x"}'

section_hostile() {
  local mode kind rounds=$((QUICK ? 1 : 3)) out bare_cpu=0
  heading "$HOSTILE_COUNT requests that each ask for the caller's level, whole process"
  columns "NSS | element | bytes | (b) CPU ms | lib CPU ms | lib wall ms | lib / (b) CPU | lib / lib without apiVersion"
  for mode in stock groups; do
    for kind in bare versioned; do
      out=$(spawn "$mode" "$rounds" 0 "$B/bodies/hostile-$kind.json" "$B/out/hostile-$mode-$kind" \
        handwritten="$BIN/handwritten" library="$BIN/library")
      same_answer "$B/out/hostile-$mode-$kind"
      # CPU: user + sys from wait4, medians over the rounds.
      echo "$out" | awk -v mode="$mode" -v kind="$kind" -v bare="$bare_cpu" \
        -v bytes="$(stat -c %s "$B/bodies/hostile-$kind.json")" \
        -v text="$([ "$kind" = bare ] && echo "$HOSTILE_BARE" || echo "$HOSTILE_VERSIONED")" '
        $1 == "handwritten" { b = $8 + $9 }
        $1 == "library" { l = $8 + $9; wall = $2 }
        END { printf "| %s | `%s` | %d | %.0f | %.0f | %.0f | %.2f | %s |\n", mode, text, bytes,
                b / 1000, l / 1000, wall / 1000, l / b, kind == "bare" ? "1" : sprintf("%.2f", l / bare) }'
      if [ "$kind" = bare ]; then bare_cpu=$(echo "$out" | awk '$1 == "library" { print $8 + $9 }'); fi
    done
  done
  echo
  echo "Medians over $rounds rounds. Target (stock NSS): lib CPU <= 2 x the same batch without apiVersion."
}

# In-process rows from one batch_bench CSV: $1 label, $2 csv.
inproc_rows() {
  awk -F, -v label="$1" '
    !header { if ($1 == "name") { header = 1; for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i } }; next }
    {
      gsub(/"/, "", $1)
      if ($1 !~ /_median$/) next
      sub(/_median$/, "", $1); split($1, part, "/")
      t[part[1], part[2]] = $col["per_element"] * 1e6; sizes[part[2]] = 1
    }
    END {
      for (n in sizes) order[++k] = n + 0
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (order[j] < order[i]) { x = order[i]; order[i] = order[j]; order[j] = x }
      for (i = 1; i <= k; i++) {
        n = order[i]; raw = t["RawJansson", n]; b = t["Handwritten", n]; l = t["Library", n]; lk = t["Lookups", n]
        printf "| %s | %d | %.3f | %.3f | %.3f | %s | %.3f | %.3f | %s |\n", label, n, raw, b, l,
          (lk > 0 ? sprintf("%.3f (%.0f%% of lib)", lk, 100 * lk / l) : "-"), l - lk, l / b,
          sprintf("%.2f", l / raw)
      }
    }' "$2"
}

# inproc_run MODE BINARY NAME REPETITIONS [benchmark flags]: one CSV.
inproc_run() {
  local mode=$1 bin=$2 name=$3 reps=$4 d=$B/inproc
  shift 4
  mkdir -p "$d"
  # Two repetitions at least: the medians are aggregates, which one does not report.
  in_ns "$mode" "$BIN/$bin" "$B/bodies" --benchmark_min_time="$([ "$QUICK" = 1 ] && echo 0.05 || echo 0.2)" \
    --benchmark_repetitions="$((QUICK ? 2 : reps))" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@" \
    --benchmark_out="$d/$name.csv" --benchmark_out_format=csv 2>"$d/$name.txt"
}

section_inproc() {
  local d=$B/inproc
  heading "Batches in process (Google Benchmark), time per element"
  columns "NSS | elements | raw Jansson us | (b) us | lib us | lookups us | lib - lookups us | lib / (b) | lib / raw"
  inproc_run groups batch_bench groups 3
  inproc_rows "groups present" "$d/groups.csv"
  inproc_run stock batch_bench stock 3
  inproc_rows "stock" "$d/stock.csv"
  inproc_run groups batch_bench_memnss memory 5
  inproc_rows "from memory" "$d/memory.csv"
  echo
  echo "\"from memory\": getpwuid/getgrnam answered by the benchmark itself (memory_nss.c),"
  echo "so only the JSON work is left. Medians of randomly interleaved repetitions (3, 5 from memory; 2 with --quick)."
  echo "lookups: one getpwuid and three getgrnam a call, as the library and (b) make them, per element;"
  echo "lib - lookups: the library's time per element without the call's one lookup."
  echo "Target: per element flat within 20 % from 100 to 100,000 (lib - lookups: a fixed cost per call"
  echo "spread over more elements is no growth)."
}

section_memory() {
  local n out len
  heading "Peak memory (max RSS), whole process"
  columns "body | elements | (b) MiB | lib MiB | lib / (b) | (b) / body | lib / body"
  for n in 1 8 64; do
    len=$(stat -c %s "$B/bodies/mb-$n.json")
    # Lookups from memory (preloaded into both): the same peak, minutes less.
    out=$(LD_PRELOAD="$BIN/libmemnss.so" spawn groups $((n > 1 ? 1 : 3)) 0 "$B/bodies/mb-$n.json" \
      "$B/out/memory-$n" handwritten="$BIN/handwritten" library="$BIN/library")
    same_answer "$B/out/memory-$n"
    echo "$out" | awk -v len="$len" -v n="$n" -v el="$(tr -cd '{' <"$B/bodies/mb-$n.json" | wc -c)" '
      $1 == "handwritten" { b = $7 }
      $1 == "library" { l = $7 }
      END { mb = len / 1048576
            printf "| %.2f MiB | %d | %.1f | %.1f | %.3f | %.1f | %.1f |\n",
              mb, el / 2, b / 1024, l / 1024, l / b, b / 1024 / mb, l / 1024 / mb }'
  done
  echo
  echo "Target: lib <= 1.09 x (b)."
}

# What a hostile client can send: name, make_body arguments, what it is, and
# which target holds for the peak ("answer": at most 2 x the answer + 64 MiB,
# "parse": what json_loads alone needs, "-": none).
SHAPES=(
  "ones-1m|-e 1 1000000|batch of 1,000,000 \`1\`|-"
  "ones-2m|-e 1 2000000|batch of 2,000,000 \`1\`|answer"
  "deep|-d 2047|one request, params 2047 arrays deep|-"
  "deep-batch|-d 2046 256|batch of 256 requests, params 2046 arrays deep|-"
  "wide|-w 3000000|one request, params 3,000,000 \`{}\`|-"
  "string|-s 100000000|one request, a 100 MB context|parse"
  "status-1m|1000000|batch of 1,000,000 getStatus requests|-"
  # The worst shapes per body byte, at 1 MiB (the body limit docs/bad-input.md recommends).
  "limit-ones|-e 1 524287|1 MiB: batch of 524,287 \`1\`|-"
  "limit-wide|-w 349502|1 MiB: one request, params 349,502 \`{}\`|-"
  "limit-deep|-d 2046 252|1 MiB: batch of 252 requests, params 2046 arrays deep|-"
)

# Peak memory of the library and of json_loads alone (the body read the same
# way, then parsed: nothing else) for each shape, one process at a time.
section_shapes() {
  local shape name args text target body out
  heading "Peak memory (max RSS) of hostile shapes, whole process"
  columns "shape | body B | answer B | lib MiB | json_loads alone MiB | lib / body | lib / answer | lib / json_loads | target"
  for shape in "${SHAPES[@]}"; do
    IFS='|' read -r name args text target <<<"$shape"
    body=$B/bodies/shape-$name.json
    # shellcheck disable=SC2086 # the arguments are words
    [ -s "$body" ] || "$BIN/make_body" $args >"$body"
    out=$(LD_PRELOAD="$BIN/libmemnss.so" spawn groups 1 0 "$body" "$B/out/shape-$name" \
      library="$BIN/library" json_loads="$BIN/json_loads_only")
    echo "$out" | awk -v text="$text" -v target="$target" -v body="$(stat -c %s "$body")" \
      -v answer="$(stat -c %s "$B/out/shape-$name/library.out")" '
      $1 == "library" { l = $7 * 1024 }
      $1 == "json_loads" { p = $7 * 1024 }
      function ratio(x) { return sprintf(x >= 100 ? "%.0f" : "%.2f", x) }
      END {
        mib = 1048576
        if (target == "answer") {
          limit = 2 * answer + 64 * mib
          verdict = sprintf("<= %.0f MiB: %s", limit / mib, l <= limit ? "met" : "NOT met")
        } else if (target == "parse") {
          verdict = sprintf("<= json_loads alone: %s", l <= p * 1.02 ? "met" : "NOT met")
        } else verdict = "-"
        printf "| %s | %d | %d | %.1f | %.1f | %s | %s | %.2f | %s |\n", text, body, answer,
          l / mib, p / mib, ratio(l / body), ratio(l / answer), l / p, verdict
      }'
    rm -f "$B/out/shape-$name/library.out"
  done
  echo
  echo "Lookups from memory (preloaded). The answer includes the header and the trailing CR LF."
  echo "\"json_loads alone\" keeps the body until the parse is done, as the library does (a 1.02 margin for"
  echo "the pages the library's own code and libqvlog add)."
}

# Under lighttpd in the namespace, started, polled and stopped by PID with
# tools/servers/serve.sh. A subshell, so that its EXIT trap stops the server
# on every way out (set -e, wrk failing, an interrupt).
section_web() (
  local w=$B/web c p r secs=$((QUICK ? 1 : 2)) rounds=$((QUICK ? 1 : 4))
  rm -rf "$w"
  mkdir -p "$w"
  # shellcheck source=../../tools/servers/serve.sh
  . "$root/tools/servers/serve.sh"
  SERVE_LAUNCHER=(start_in_ns groups)
  SERVE_LIGHTTPD_CONF=$root/bench/web/lighttpd.conf.in
  web_stop() {
    [ -z "$SERVE_RUN" ] || cp "$SERVE_RUN"/*.log "$w/" 2>/dev/null || true
    serve_cleanup
  }
  trap web_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  serve_init
  for p in floor handwritten library; do serve_add_cgi "$p.cgi" "$BIN/$p"; done
  # The programs' stderr, and serve.sh's messages, go to stderr.log.
  serve_start lighttpd 2>"$w/stderr.log" || {
    cat "$w/stderr.log" >&2
    echo "bench: lighttpd did not come up" >&2
    exit 1
  }
  declare -A rps=()
  for r in $(seq "$rounds"); do
    for c in 1 8; do
      for p in floor handwritten library; do
        BENCH_BODY=$B/bodies/single.json wrk -t"$((c > 4 ? 4 : c))" -c"$c" -d"${secs}s" \
          -s "$root/bench/web/post.lua" "$SERVE_URL/$p.cgi" >"$w/wrk-$p-$c-$r.txt"
        if grep -qE 'Non-2xx|Socket errors' "$w/wrk-$p-$c-$r.txt"; then
          echo "bench: errors from $p.cgi under wrk, see $w" >&2
          exit 1
        fi
        rps[$p,$c]="${rps[$p,$c]:-} $(awk '/Requests\/sec/ { print $2 }' "$w/wrk-$p-$c-$r.txt")"
      done
    done
  done
  web_stop
  heading "Under lighttpd $(lighttpd -v 2>/dev/null | awk '{print $1}' | sed 's/.*\///') + mod_cgi, wrk on 127.0.0.1 (groups present)"
  columns "connections | (a) req/s | (b) req/s | lib req/s | lib / (a) | lib / (b)"
  for c in 1 8; do
    echo "${rps[floor,$c]} | ${rps[handwritten,$c]} | ${rps[library,$c]}" | awk -v c="$c" -F'|' '
      function median(v, n,   i, j, x) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
      { n = split($1, a, " "); split($2, b, " "); split($3, l, " ")
        for (i = 1; i <= n; i++) { ra[i] = l[i] / a[i]; rb[i] = l[i] / b[i] }
        printf "| %d | %.0f | %.0f | %.0f | %.3f | %.3f |\n", c, median(a, n), median(b, n), median(l, n),
          median(ra, n), median(rb, n) }'
  done
  echo
  echo "$rounds interleaved rounds of ${secs} s per program and connection count: medians of the"
  echo "rates, and medians of the per-round ratios."
  echo "Target: lib >= 0.95 x (b)."
)

section_footprint() {
  local f s d=$B/footprint
  mkdir -p "$d"
  heading "Footprint of the installed objects"
  columns "object | file | stripped | LOAD segments | NEEDED | RUNPATH | relocations (relative) | exported"
  for f in "$LIBDIR/libqvcgijson.so.1" "$LIBDIR/libqvlog.so.1" "$BIN/library" "$BIN/handwritten"; do
    s=$d/$(basename "$f").stripped
    strip --strip-all -o "$s" "$f"
    printf '| %s | %s | %s | %s | %s | %s | %s (%s) | %s |\n' "$(basename "$f")" \
      "$(stat -L -c %s "$f")" "$(stat -c %s "$s")" \
      "$(readelf -lW "$f" | grep -c ' LOAD ')" \
      "$(readelf -dW "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')" \
      "$(readelf -dW "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' | paste -sd' ')" \
      "$(readelf -rW "$f" | grep -c 'R_X86_64_')" "$(readelf -rW "$f" | grep -c 'R_X86_64_RELATIVE')" \
      "$(nm -D --defined-only "$f" | awk '$2 ~ /[TDRB]/ { print $3 }' | grep -v '^_' | paste -sd' ')"
  done
}

# The footprint on each architecture: the native build, and arm64 and armhf
# where their cross toolchains are installed (tools/deps.sh cross-arm64
# cross-armhf). Stripped sizes in bytes: --strip-all for the shared libraries
# and programs, --strip-unneeded for the archives (a linker still needs their
# global names).
section_footprint_arch() {
  local a
  heading "Footprint per architecture (stripped bytes)"
  columns "architecture | libqvcgijson.so.1 | libqvlog.so.1 | libqvcgijson.a | libqvlog.a | example, shared | example, archives | example, all archives"
  footprint_row "$(uname -m)" "" "$LIBDIR" "$BIN"
  for a in aarch64-linux-gnu:arm64 arm-linux-gnueabihf:armhf; do
    if command -v "${a%:*}-gcc" >/dev/null && [ -x "/usr/bin/${a%:*}-pkg-config" ]; then
      footprint_cross "${a%:*}"
    else
      echo "| ${a%:*} | not built: no cross toolchain (tools/deps.sh cross-${a#*:}) | | | | | | |"
    fi
  done
}

# footprint_cross TRIPLET: the library as users cross-build and install it,
# and the three programs on it.
footprint_cross() {
  local t=$1 d=$B/cross-$1 libdir pc=/usr/bin/$1-pkg-config
  build_library "$root" "$d/lib" "$d/prefix" --toolchain "$root/cmake/toolchains/$t.cmake"
  libdir=$(installed_libdir "$d/lib" "$d/prefix")
  mkdir -p "$d/bin"
  # shellcheck disable=SC2046  # the flags are words
  "$t-gcc" "${CFLAGS_BENCH[@]}" -pedantic -o "$d/bin/library" "$root/examples/device_api.c" \
    $(PKG_CONFIG_PATH=$libdir/pkgconfig $pc --cflags --libs qvcgijson) -Wl,-rpath-link,"$libdir"
  build_static_examples "$t-gcc" "$d/prefix" "$libdir" "$d/bin" "$root/examples/device_api.c" "$pc"
  footprint_row "$t" "$t-" "$libdir" "$d/bin"
}

# footprint_row LABEL TOOL-PREFIX LIBDIR BINDIR
footprint_row() {
  local label=$1 tp=$2 libdir=$3 bin=$4 d=$B/footprint/$1 f sizes=()
  mkdir -p "$d"
  for f in "$libdir/libqvcgijson.so.1" "$libdir/libqvlog.so.1" "$libdir/libqvcgijson.a" "$libdir/libqvlog.a" \
    "$bin/library" "$bin/library-static" "$bin/library-archives"; do
    case $f in
      *.a) "${tp}strip" --strip-unneeded -o "$d/$(basename "$f")" "$f" ;;
      *) "${tp}strip" --strip-all -o "$d/$(basename "$f")" "$f" ;;
    esac
    sizes+=("$(stat -c %s "$d/$(basename "$f")")")
  done
  printf '| %s |' "$label"
  printf ' %s |' "${sizes[@]}"
  echo
}

# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154,SC2153 # root, B, BIN, LIBDIR, MUSL, QUICK, RESULTS: bench/run's
# Sourced by bench/run: one function per measurement. Each appends JSON lines
# to $RESULTS, one object per program and case, tagged with its table;
# bench/tables.py turns them into the tables. Needs B, BIN, LIBDIR, MUSL (the
# x86-64 musl build, empty without one), QUICK and the namespace of ns.sh.
# (a) = floor, (b) = handwritten, library = examples/device_api.c on the
# installed library; library-static on its archives, library-archives on
# Jansson's and GLib's too; library-musl-static fully static on musl,
# floor-musl-static the floor so, floor-musl-glib with GLib's start in it;
# the peers are in bench/peers/.

# json_head TABLE KEY=VALUE...: the start of a JSON object, "table" and the
# keys (words and paths: no quotes, no backslashes) as its first members.
json_head() {
  local head="{\"table\": \"$1\"" kv
  shift
  for kv in "$@"; do head+=", \"${kv%%=*}\": \"${kv#*=}\""; done
  echo "$head"
}

# record TABLE KEY=VALUE...: each JSON line of standard input into RESULTS,
# tagged as json_head says.
record() {
  local head
  head=$(json_head "$@")
  head=${head//&/\\&}
  sed "s|^{|$head, |" >>"$RESULTS"
}

# emit TABLE KEY=VALUE...: one line of its own.
emit() { echo "$(json_head "$@")}" >>"$RESULTS"; }

SIZES=(1 100 10000 100000)

# The hostile shapes at the body limit (1 MiB): NAME, the element, and its
# JSON-RPC 2.0 equivalent for libjson-rpc-cpp. "contexts" is made by
# make_body -c: objects holding only a context, each a different one.
LIMIT=1048576
LIMIT_SHAPES=(
  'ones|1|1'
  'objects|{}|{}'
  'method|{"method":"x","apiVersion":"1"}|{"jsonrpc":"2.0","method":"x","id":1}'
  'contexts||'
)

# limit_body FILE ELEMENT [-j]: a batch of as many ELEMENTs as fit in LIMIT.
limit_body() {
  local file=$1 element=$2 j=${3:-}
  if [ -z "$element" ]; then # distinct contexts: {"context":"c0000000"}, 22 bytes and a comma
    local size=22
    [ -z "$j" ] || size=33 # {"jsonrpc":"2.0","id":"c0000000"}
    # shellcheck disable=SC2086 # -j or nothing
    "$BIN/make_body" $j -c $(((LIMIT - 1) / (size + 1))) >"$file"
  else
    "$BIN/make_body" -e "$element" $(((LIMIT - 1) / (${#element} + 1))) >"$file"
  fi
}

make_bodies() {
  local dir=$1 n shape name ours theirs
  mkdir -p "$dir"
  "$BIN/make_body" single >"$dir/single.json"
  "$BIN/make_body" -j single >"$dir/single.rpc.json"
  for n in "${SIZES[@]}"; do "$BIN/make_body" "$n" >"$dir/body-$n.json"; done
  "$BIN/make_body" -j 10000 >"$dir/body-10000.rpc.json"
  for n in 1 8 64; do "$BIN/make_body" -b $((n * 1024 * 1024)) >"$dir/mb-$n.json"; done
  "$BIN/make_body" -e "$HOSTILE_VERSIONED" "$HOSTILE_COUNT" >"$dir/hostile-versioned.json"
  "$BIN/make_body" -e "$HOSTILE_BARE" "$HOSTILE_COUNT" >"$dir/hostile-bare.json"
  for shape in "${LIMIT_SHAPES[@]}"; do
    IFS='|' read -r name ours theirs <<<"$shape"
    limit_body "$dir/limit-$name.json" "$ours"
    limit_body "$dir/limit-$name.rpc.json" "$theirs" -j
  done
}

# spawn MODE ROUNDS WARMUP BODY OUTDIR REF LABEL=PROGRAM...: the driver's lines.
spawn() {
  local mode=$1 rounds=$2 warmup=$3 body=$4 out=$5 ref=$6
  shift 6
  mkdir -p "$out"
  in_ns "$mode" "$BIN/spawn_bench" -n "$rounds" -w "$warmup" -r "$ref" -o "$out" "$body" "$@"
}

# same_answer DIR PROGRAM...: each PROGRAM answered as the library did, byte
# for byte.
same_answer() {
  local dir=$1 p
  shift
  for p in "$@"; do
    cmp -s "$dir/library.out" "$dir/$p.out" || {
      echo "bench: $p and the library answered differently in $dir" >&2
      exit 1
    }
  done
}

# The archives' programs, where the library built archives, and the fully
# static ones of the musl build, where there is one.
static_programs() {
  local p
  for p in library-static library-archives; do [ ! -x "$BIN/$p" ] || echo "$p=$BIN/$p"; done
  [ -z "$MUSL" ] || for p in library-musl-static floor-musl-static floor-musl-glib; do
    echo "$p=$MUSL/bin/$p"
  done
}

run_single() {
  local rounds=$((QUICK ? 300 : 1500)) mode static
  mapfile -t static < <(static_programs)
  for mode in groups stock; do
    spawn "$mode" "$rounds" 50 "$B/bodies/single.json" "$B/out/single-$mode" handwritten \
      floor="$BIN/floor" handwritten="$BIN/handwritten" library="$BIN/library" \
      library-runpath="$BIN/library-runpath" "${static[@]}" | record single "mode=$mode"
    same_answer "$B/out/single-$mode" floor handwritten "${static[@]%%=*}"
  done
}

# The peers, each against the library in the same rounds (the reference).
PEERS=(go-cgo go-nocgo python jsonrpc-cpp)

# peer_args BODY: LABEL=PROGRAM for each peer; libjson-rpc-cpp gets the
# JSON-RPC 2.0 body beside BODY.
peer_args() {
  local p
  for p in "${PEERS[@]}"; do
    case $p in
      jsonrpc-cpp) echo "$p=$BIN/$p<${1%.json}.rpc.json" ;;
      *) echo "$p=$BIN/$p" ;;
    esac
  done
}

# peers_check DIR [RPC_BODY]: the peers answered what the library answered,
# as far as their protocols allow (bench/peers/same_answer.py); RPC_BODY for
# a batch of errors that libjson-rpc-cpp got in fewer, longer elements.
peers_check() {
  local p flag
  for p in "${PEERS[@]}"; do
    flag=()
    [ "$p" != jsonrpc-cpp ] || flag=(--jsonrpc)
    python3 "$root/bench/peers/same_answer.py" "${flag[@]}" "$1/library.out" "$1/$p.out" \
      ${flag[0]:+${2:-}} || {
      echo "bench: $p and the library answered differently in $1" >&2
      exit 1
    }
  done
}

run_peers() {
  local mode shape name out args
  mapfile -t args < <(peer_args "$B/bodies/single.json")
  for mode in groups stock; do
    out=$B/out/peers-single-$mode
    spawn "$mode" $((QUICK ? 50 : 300)) 5 "$B/bodies/single.json" "$out" library \
      library="$BIN/library" floor="$BIN/floor" "${args[@]}" | record peers "mode=$mode" case=single
    same_answer "$out" floor
    peers_check "$out"
  done
  mapfile -t args < <(peer_args "$B/bodies/body-10000.json")
  out=$B/out/peers-batch
  spawn groups $((QUICK ? 1 : 5)) 1 "$B/bodies/body-10000.json" "$out" library \
    library="$BIN/library" "${args[@]}" | record peers mode=groups case=batch
  peers_check "$out"
  for shape in "${LIMIT_SHAPES[@]}"; do
    name=${shape%%|*}
    out=$B/out/peers-limit-$name
    mapfile -t args < <(peer_args "$B/bodies/limit-$name.json")
    spawn groups $((QUICK ? 1 : 3)) 0 "$B/bodies/limit-$name.json" "$out" library \
      library="$BIN/library" "${args[@]}" | record peers mode=groups "case=$name"
    peers_check "$out" "$B/bodies/limit-$name.rpc.json"
    rm -f "$out"/*.out
  done
}

run_diagnostics() {
  local p x body=$B/bodies/single.json len d=$B/diag programs
  len=$(stat -c %s "$body")
  mkdir -p "$d"
  mapfile -t programs < <(static_programs)
  for p in floor handwritten library library-runpath "${programs[@]}"; do
    case $p in
      *=*) x=${p#*=} p=${p%%=*} ;;
      *) x=$BIN/$p ;;
    esac
    local cgi=(env -i REQUEST_METHOD=POST CONTENT_LENGTH="$len" PATH=/usr/bin:/bin)
    in_ns groups "${cgi[@]}" valgrind --tool=callgrind --callgrind-out-file="$d/cg.$p" \
      "$x" <"$body" >/dev/null 2>"$d/cg.$p.err"
    callgrind_annotate --threshold=100 "$d/cg.$p" >"$d/cg.$p.txt" 2>/dev/null || true
    # A static program has no loader to report: its files stay empty.
    in_ns groups "${cgi[@]}" LD_DEBUG=statistics "$x" <"$body" 2>"$d/ld.$p" >/dev/null
    in_ns groups "${cgi[@]}" strace -c -f -o "$d/st.$p" "$x" <"$body" >/dev/null
    in_ns groups "${cgi[@]}" LD_DEBUG=files "$x" <"$body" 2>"$d/files.$p" >/dev/null
    # tables.py reads the tools' reports.
    emit diagnostics "label=$p" "callgrind=$d/cg.$p" "ld=$d/ld.$p" "strace=$d/st.$p" "files=$d/files.$p"
  done
}

run_batch() {
  local mode n rounds
  for mode in groups stock; do
    for n in "${SIZES[@]}"; do
      case $n in
        1 | 100) rounds=$((QUICK ? 30 : 200)) ;;
        10000) rounds=$((QUICK ? 2 : 7)) ;;
        *) rounds=$((QUICK ? 1 : 3)) ;;
      esac
      [ "$mode" = stock ] && [ "$n" -ge 10000 ] && rounds=$((QUICK ? 1 : 3))
      spawn "$mode" "$rounds" 1 "$B/bodies/body-$n.json" "$B/out/batch-$mode-$n" handwritten \
        handwritten="$BIN/handwritten" library="$BIN/library" | record batch "mode=$mode" "elements=$n"
      same_answer "$B/out/batch-$mode-$n" handwritten
    done
  done
}

# 1 MB of requests for a method that does not exist: each passes its checks,
# so each needs the caller's level. The same batch without apiVersion fails
# its checks in every element and needs none.
HOSTILE_COUNT=33000
HOSTILE_VERSIONED='{"method":"x","apiVersion":"1"}'
HOSTILE_BARE='{"method":"x"}'

run_hostile() {
  local mode kind
  for mode in stock groups; do
    for kind in bare versioned; do
      spawn "$mode" $((QUICK ? 1 : 3)) 0 "$B/bodies/hostile-$kind.json" "$B/out/hostile-$mode-$kind" \
        handwritten handwritten="$BIN/handwritten" library="$BIN/library" |
        record hostile "mode=$mode" "kind=$kind" "bytes=$(stat -c %s "$B/bodies/hostile-$kind.json")"
      same_answer "$B/out/hostile-$mode-$kind" handwritten
    done
  done
}

# inproc_run MODE BINARY NAME REPETITIONS: one Google Benchmark CSV.
inproc_run() {
  local mode=$1 bin=$2 name=$3 reps=$4 d=$B/inproc
  mkdir -p "$d"
  # Two repetitions at least: the medians are aggregates, which one does not report.
  in_ns "$mode" "$BIN/$bin" "$B/bodies" --benchmark_min_time="$([ "$QUICK" = 1 ] && echo 0.05 || echo 0.2)" \
    --benchmark_repetitions="$((QUICK ? 2 : reps))" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$d/$name.csv" --benchmark_out_format=csv 2>"$d/$name.txt"
  emit inproc "mode=$name" "csv=$d/$name.csv"
}

run_inproc() {
  inproc_run groups batch_bench groups 3
  inproc_run stock batch_bench stock 3
  inproc_run groups batch_bench_memnss memory 5
}

run_memory() {
  local n
  for n in 1 8 64; do
    # Lookups from memory (preloaded into both): the same peak, minutes less.
    LD_PRELOAD="$BIN/libmemnss.so" spawn groups $((n > 1 ? 1 : 3)) 0 "$B/bodies/mb-$n.json" \
      "$B/out/memory-$n" handwritten handwritten="$BIN/handwritten" library="$BIN/library" |
      record memory "mib=$n" "bytes=$(stat -c %s "$B/bodies/mb-$n.json")" \
        "elements=$(tr -cd '{' <"$B/bodies/mb-$n.json" | wc -c)"
    same_answer "$B/out/memory-$n" handwritten
  done
}

# What a hostile client can send: name and make_body arguments (tables.py
# says what each is and which bound it has).
SHAPES=(
  "ones-1m|-e 1 1000000"
  "ones-2m|-e 1 2000000"
  "deep|-d 2047"
  "deep-batch|-d 2046 256"
  "wide|-w 3000000"
  "string|-s 100000000"
  "status-1m|1000000"
  # The worst shapes per body byte, at the body limit docs/bad-input.md recommends.
  "limit-ones|-e 1 524287"
  "limit-wide|-w 349502"
  "limit-deep|-d 2046 252"
)

# Peak memory of the library and of json_loads alone (the body read the same
# way, then parsed: nothing else) for each shape, one process at a time.
run_shapes() {
  local shape name args body out
  for shape in "${SHAPES[@]}"; do
    IFS='|' read -r name args <<<"$shape"
    body=$B/bodies/shape-$name.json
    # shellcheck disable=SC2086 # the arguments are words
    [ -s "$body" ] || "$BIN/make_body" $args >"$body"
    out=$B/out/shape-$name
    mkdir -p "$out"
    LD_PRELOAD="$BIN/libmemnss.so" spawn groups 1 0 "$body" "$out" library \
      library="$BIN/library" json_loads="$BIN/json_loads_only" >"$out.jsonl"
    record shapes "shape=$name" "bytes=$(stat -c %s "$body")" \
      "answer=$(stat -c %s "$out/library.out")" <"$out.jsonl"
    rm -f "$out/library.out"
  done
}

# Under a web server (bench/sh/server.sh), wrk on 127.0.0.1. A subshell, so
# that the server is stopped on every way out.
run_web() (
  local w=$B/web c p r secs=$((QUICK ? 1 : 2)) rounds=$((QUICK ? 1 : 4)) out
  rm -rf "$w"
  mkdir -p "$w"
  web_server_start "$w" floor="$BIN/floor" handwritten="$BIN/handwritten" library="$BIN/library"
  for r in $(seq "$rounds"); do
    for c in 1 8; do
      for p in floor handwritten library; do
        out=$w/wrk-$p-$c-$r.txt
        BENCH_BODY=$B/bodies/single.json wrk -t"$((c > 4 ? 4 : c))" -c"$c" -d"${secs}s" \
          -s "$root/bench/web/post.lua" "$WEB_URL/$p.cgi" >"$out"
        if grep -qE 'Non-2xx|Socket errors' "$out"; then
          echo "bench: errors from $p.cgi under wrk, see $w" >&2
          exit 1
        fi
        emit web "label=$p" "connections=$c" "round=$r" "seconds=$secs" "server=$WEB_SERVER" \
          "rps=$(sed -n 's/^Requests\/sec: *//p' "$out")"
      done
    done
  done
  web_server_stop
)

# One request through lighttpd, nginx + fcgiwrap and BusyBox httpd with a
# real-accounts launcher, with and without its hop, in interleaved rounds:
# the real-accounts test's measurement (tests/e2e/t_real_users.cc), built
# from this tree with the tests, in private namespaces with real accounts.
# qvcgi-runas against the server running the program itself; sudo against
# its launcher ending in the program instead of sudo.
run_sudo_hop() {
  local t=$B/sudo-hop server via line rounds=$((QUICK ? 20 : 200))
  if ! { cmake -S "$root" -B "$t" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVCGI_TESTS=ON &&
    cmake --build "$t" -j"$(nproc)" --target t_real_users device_api.cgi qvcgi-runas; } >"$t.log" 2>&1; then
    cat "$t.log" >&2
    return 1
  fi
  for via in runas sudo; do
    for server in lighttpd nginx busybox; do
      line=$(QVCGI_REAL_USERS_SERVER=$server QVCGI_REAL_USERS_VIA=$via QVCGI_MEASURE=$rounds \
        "$t/tests/e2e/t_real_users" --gtest_filter=RealUsers.CostOfTheHop 2>>"$t.log" |
        grep "^$via hop under ") ||
        { echo "bench: no $via hop measured under $server (see $t.log)" >&2; return 1; }
      # VIA hop under S: N interleaved rounds, median A ms with, B ms without, ratio R, ...
      read -r -a w <<<"${line//,/}"
      emit "${via}_hop" "server=$server" "rounds=${w[4]}" "with_ms=${w[8]}" "without_ms=${w[11]}" \
        "ratio=${w[15]}"
    done
  done
}

# The installed objects (and the two programs), unstripped and stripped.
run_footprint() {
  local f s d=$B/footprint
  mkdir -p "$d"
  for f in "$LIBDIR/libqvcgijson.so.1" "$LIBDIR/libqvlog.so.1" "$BIN/library" "$BIN/handwritten"; do
    s=$d/$(basename "$f").stripped
    strip --strip-all -o "$s" "$f"
    readelf -lW -dW -rW "$f" >"$s.readelf"
    nm -D --defined-only "$f" >"$s.nm"
    emit footprint "object=$(basename "$f")" "bytes=$(stat -L -c %s "$f")" \
      "stripped=$(stat -c %s "$s")" "readelf=$s.readelf" "nm=$s.nm"
  done
}

# The footprint on each architecture: the native build, arm64 and armhf
# where their cross toolchains are installed (tools/deps.sh cross-arm64
# cross-armhf), and musl on x86-64 and arm64 where its tools are
# (tools/deps.sh musl). Stripped: --strip-all for the shared libraries and
# programs, --strip-unneeded for the archives (a linker still needs their
# global names). Then what a device holds for the example (device_row).
run_footprint_arch() {
  local a t d
  footprint_row "$(uname -m)" "" "$LIBDIR" "$BIN"
  device_row "$(uname -m)" "" "$(gcc -dumpmachine)" "$LIBDIR" "$BIN/library"
  for a in aarch64-linux-gnu:arm64 arm-linux-gnueabihf:armhf; do
    t=${a%:*}
    if command -v "$t-gcc" >/dev/null && [ -x "/usr/bin/$t-pkg-config" ]; then
      d=$B/cross-$t
      build_library "$LIBRARY_SRC" "$d/lib" "$d/prefix" --toolchain "$root/cmake/toolchains/$t.cmake"
      build_programs "$d/prefix" "$d/bin" --toolchain "$root/cmake/toolchains/$t.cmake" \
        -DQVCGI_BENCH_EXAMPLES_ONLY=ON
      footprint_row "$t" "$t-" "$(installed_libdir "$d/lib" "$d/prefix")" "$d/bin"
      device_row "${a#*:}" "$t-" "$t" "$(installed_libdir "$d/lib" "$d/prefix")" "$d/bin/library"
    else
      emit footprint_arch "architecture=$t" "missing=not built: no cross toolchain (tools/deps.sh cross-${a#*:})"
    fi
  done
  for a in x86_64 aarch64; do
    d=$B/musl-$a
    if [ "$a" = x86_64 ] && [ -z "$MUSL" ]; then
      emit footprint_arch "architecture=$a-linux-musl" "missing=$MUSL_MISSING"
      continue
    fi
    if [ "$a" != x86_64 ]; then
      if ! musl_ready "$a"; then
        emit footprint_arch "architecture=$a-linux-musl" "missing=$MUSL_MISSING"
        continue
      fi
      build_musl "$a" "$LIBRARY_SRC" "$d"
    fi
    footprint_row "$a-linux-musl" "$a-linux-gnu-" "$d/prefix/lib" "$d/bin"
    device_row "$([ "$a" = x86_64 ] && echo x86_64-musl || echo musl-arm64)" "$a-linux-gnu-" \
      "$a-linux-gnu" "$d/prefix/lib" "$d/bin/library-musl-static"
  done
}

footprint_row() { # LABEL TOOL-PREFIX LIBDIR BINDIR
  local label=$1 tp=$2 libdir=$3 bin=$4 d=$B/footprint/$1 f sizes=()
  mkdir -p "$d"
  for f in "$libdir/libqvcgijson.so.1" "$libdir/libqvlog.so.1" "$libdir/libqvcgijson.a" "$libdir/libqvlog.a" \
    "$bin/library" "$bin/library-static" "$bin/library-archives" "$bin/library-musl-static"; do
    [ -e "$f" ] || continue # the fully static program: musl only
    case $f in
      *.a) "${tp}strip" --strip-unneeded -o "$d/$(basename "$f")" "$f" ;;
      *) "${tp}strip" --strip-all -o "$d/$(basename "$f")" "$f" ;;
    esac
    sizes+=("$(basename "$f")=$(stat -c %s "$d/$(basename "$f")")")
  done
  emit footprint_arch "architecture=$label" "${sizes[@]}"
}

# What a device must hold to run the example: the program, the loader it
# names and every shared object of its NEEDED closure, found among the
# project's installed libraries (LIBDIR) or the target's packages
# (/usr/lib/TRIPLET, /lib/TRIPLET), links followed. The device root of
# tools/device-root holds the same files (and BusyBox and its /etc), and
# writes their sizes to build-ARCH/device-root-sizes.tsv: where that file is,
# the row is read from it; otherwise the same lines (KIND, PATH, BYTES; the
# project's files --strip-unneeded, as that root strips them) are made here.
device_row() { # ARCH TOOL-PREFIX TRIPLET LIBDIR PROGRAM
  local arch=$1 tp=$2 triplet=$3 libdir=$4 program=$5 root_sizes=$root/build-$1/device-root-sizes.tsv
  local d=$B/footprint/device-$1 listing=$B/footprint/device-$1-sizes.tsv f n dir found interp todo seen=" "
  if [ -f "$root_sizes" ]; then
    emit footprint_device "architecture=$arch" "sizes=$root_sizes" \
      "source=the device root, build-$arch/device-root-sizes.tsv of $(date -u -r "$root_sizes" '+%Y-%m-%d %H:%M UTC')"
    return
  fi
  rm -rf "$d"
  mkdir -p "$d"
  printf '# what a device holds for the example (%s): kind, path, bytes\n' "$arch" >"$listing"
  device_place program "$program"
  interp=$("${tp}readelf" -lW "$program" | sed -n 's/.*interpreter: \(.*\)]/\1/p')
  if [ -n "$interp" ]; then
    for dir in "/lib/$triplet" "/usr/lib/$triplet" "$(dirname "$interp")"; do
      [ -e "$dir/$(basename "$interp")" ] && device_place loader "$dir/$(basename "$interp")" && break
    done
    seen+="$(basename "$interp") "
  fi
  todo=("$program")
  while [ ${#todo[@]} -gt 0 ]; do
    f=${todo[0]} todo=("${todo[@]:1}")
    for n in $("${tp}readelf" -dW "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      case $seen in *" $n "*) continue ;; esac
      seen+="$n "
      found=
      for dir in "$libdir" "/usr/lib/$triplet" "/lib/$triplet"; do
        [ -e "$dir/$n" ] && found=$dir/$n && break
      done
      [ -n "$found" ] || { echo "bench: $n, NEEDED by $f, is nowhere" >&2; return 1; }
      if [ "$dir" = "$libdir" ]; then device_place library "$found"; else device_place dependency "$found"; fi
      todo+=("$found")
    done
  done
  emit footprint_device "architecture=$arch" "sizes=$listing" "source=computed by bench from its build"
}

# device_place KIND FILE: a line of device_row's listing (its d, tp and listing),
# the project's files stripped.
device_place() {
  local out
  out=$d/$(basename "$2")
  case $1 in
    program | library) "${tp}strip" --strip-unneeded -o "$out" "$2" ;;
    *) cp "$(readlink -f "$2")" "$out" ;;
  esac
  printf '%s\t%s\t%s\n' "$1" "$2" "$(stat -c %s "$out")" >>"$listing"
}

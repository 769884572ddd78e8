# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154,SC2034 # root, B, NS_SCRIPT: bench/run's; WEB_*: for it
# Sourced by bench/run: the one place that starts and stops the web server
# the "web" section times: lighttpd started by qvcgi-serve (serve/),
# as the end-to-end tests and tools/run-example start it, with bench's own
# configuration, inside the private namespace of mode "groups".
#
#   web_server_start DIR LABEL=PROGRAM...  serves each PROGRAM as /LABEL.cgi,
#                                          sets WEB_URL; logs go to DIR
#   web_server_stop                        stops it (also on any way out)

web_server_start() {
  local dir=$1 p programs=() word url=''
  shift
  if ! { cmake -S "$root" -B "$B/serve" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVCGI_TESTS=OFF \
    -DQVCGI_DEMO_SERVERS=ON && cmake --build "$B/serve" -j"$(nproc)" --target qvcgi-serve; } \
    >"$dir/serve-build.log" 2>&1; then
    cat "$dir/serve-build.log" >&2
    return 1
  fi
  for p in "$@"; do programs+=(--program "${p%%=*}.cgi=${p#*=}"); done
  trap web_server_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Its standard input open: it stops the server when that ends.
  coproc WEB {
    exec "$B/serve/serve/qvcgi-serve" --server lighttpd --stdin \
      --conf "$root/bench/web/lighttpd.conf.in" "${programs[@]}" \
      -- unshare -m --propagation private /bin/bash -c "$NS_SCRIPT" in_ns "$NS_DIR" groups \
      2>"$dir/stderr.log"
  }
  # shellcheck disable=SC2153 # set by coproc
  WEB_PID_=$WEB_PID
  while read -r word p <&"${WEB[0]}"; do
    case $word in
      url) url=$p ;;
      ready) break ;;
    esac
  done
  [ -n "$url" ] || {
    cat "$dir/stderr.log" >&2
    echo "bench: lighttpd did not come up" >&2
    return 1
  }
  WEB_URL=$url
  WEB_SERVER="lighttpd $(lighttpd -v 2>/dev/null | sed -n 's/^lighttpd\/\([^ ]*\).*/\1/p') + mod_cgi"
}

web_server_stop() {
  [ -n "${WEB_PID_:-}" ] || return 0
  kill -TERM "$WEB_PID_" 2>/dev/null || true
  wait "$WEB_PID_" 2>/dev/null || true
  WEB_PID_=
}

# shellcheck shell=bash source-path=SCRIPTDIR disable=SC2154,SC2034 # root is bench/run's; the SERVE_ settings serve.sh's
# Sourced by bench/run: the one place that starts and stops the web server
# the "web" section times. Today it is tools/servers/serve.sh's lighttpd in
# the private namespace; another server starter needs only these two
# functions changed.
#
#   web_server_start DIR LABEL=PROGRAM...  serves each PROGRAM as /LABEL.cgi,
#                                          sets WEB_URL; logs go to DIR
#   web_server_stop                        stops it (also on any way out)

web_server_start() {
  local dir=$1 p
  shift
  # shellcheck source=../../tools/servers/serve.sh
  . "$root/tools/servers/serve.sh"
  SERVE_LAUNCHER=(start_in_ns groups)
  SERVE_LIGHTTPD_CONF=$root/bench/web/lighttpd.conf.in
  WEB_LOGS=$dir
  trap web_server_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  serve_init
  for p in "$@"; do serve_add_cgi "${p%%=*}.cgi" "${p#*=}"; done
  # The programs' stderr, and serve.sh's messages, go to stderr.log.
  serve_start lighttpd 2>"$dir/stderr.log" || {
    cat "$dir/stderr.log" >&2
    echo "bench: lighttpd did not come up" >&2
    return 1
  }
  WEB_URL=$SERVE_URL
  WEB_SERVER="lighttpd $(lighttpd -v 2>/dev/null | sed -n 's/^lighttpd\/\([^ ]*\).*/\1/p') + mod_cgi"
}

web_server_stop() {
  [ -z "${SERVE_RUN:-}" ] || cp "$SERVE_RUN"/*.log "$WEB_LOGS/" 2>/dev/null || true
  serve_cleanup
}

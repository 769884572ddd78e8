# shellcheck shell=bash
# Starts and stops one web server on 127.0.0.1 that serves CGI programs from a
# private directory, with the configurations next to this file. Sourced by
# tools/run-example and tests/e2e/run.sh:
#
#   serve_init                       private dir $SERVE_RUN (cgi/, lib/)
#   serve_add_cgi NAME PROGRAM       copy a program in as cgi/NAME
#   serve_add_file NAME FILE         copy a file in as cgi/NAME, served as it is
#   serve_add_lib LIBRARY...         copy shared libraries in (symlinks followed)
#   serve_start lighttpd|nginx|apache [--users]
#                                    a free port; $SERVE_URL is the base URL
#   serve_stop                       stop the server by PID, wait for it
#   serve_cleanup                    serve_stop and remove $SERVE_RUN
#
# The programs and libraries are copied because, started as root, every server
# runs CGI programs as nobody (lighttpd and Apache drop to it, fcgiwrap is
# started as it), who may not be able to read the build tree; the
# configurations point LD_LIBRARY_PATH at the copies. For lighttpd,
# SERVE_LAUNCHER (an array, say a namespace) goes before the server's command
# and SERVE_LIGHTTPD_CONF replaces lighttpd.conf as the template. --users (lighttpd only) adds the demo callers
# of lighttpd-users.conf; SERVE_PRELOAD (say, a sanitizer runtime) then goes
# first in their LD_PRELOAD, and SERVE_UID_WRAPPER and SERVE_NSS_WRAPPER name
# the wrapper libraries (default: the host's, from pkg-config). Each caller logs in with HTTP Basic and a random
# password made for this run: SERVE_PASSWORD[USER] holds it in memory, the
# run directory only its SHA-512 crypt hash (users.htpasswd, mode 0600), and
# serve_login USER prints a curl config line for it (curl -K <(serve_login
# alice) keeps it out of the process list).

SERVE_CONF_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The servers live in /usr/sbin, which is not on a Debian user's PATH.
PATH=$PATH:/usr/sbin:/sbin
SERVE_RUN=
SERVE_URL=
SERVE_PORT=
SERVE_PRELOAD=${SERVE_PRELOAD:-}
SERVE_LAUNCHER=()
SERVE_LIGHTTPD_CONF=$SERVE_CONF_DIR/lighttpd.conf
# Who runs the programs when the servers start as root: lighttpd
# (lighttpd.conf), nginx's workers and fcgiwrap, Apache's children
# (apache2.conf).
SERVE_CGI_USER=nobody
SERVE_CGI_GROUP=nogroup
serve_drop=(setpriv --reuid="$SERVE_CGI_USER" --regid="$SERVE_CGI_GROUP" --clear-groups)
SERVE_FCGI_SOCKET= # fcgiwrap's socket, once nginx is started
SERVE_FCGI_PGID=   # and fcgiwrap's process group
declare -gA SERVE_PASSWORD=()
serve_pids=()   # stopped with SIGTERM
serve_groups=() # process groups (leader PIDs), stopped as a whole
serve_watchdog=

serve_init() {
  SERVE_RUN=$(mktemp -d "${TMPDIR:-/tmp}/qvcgi-serve.XXXXXX")
  mkdir -p "$SERVE_RUN/cgi" "$SERVE_RUN/lib"
  chmod 755 "$SERVE_RUN" "$SERVE_RUN/cgi" "$SERVE_RUN/lib"
}

# Started as root, the servers run the programs as SERVE_CGI_USER, who
# cannot reach copies under a 0700 directory: say so, rather than a 403 or
# 502 later.
serve_check_reach() {
  [ "$(id -u)" = 0 ] || return 0
  "${serve_drop[@]}" test -r "$SERVE_RUN/cgi" -a -x "$SERVE_RUN/cgi" -a -r "$SERVE_RUN/lib" && return 0
  echo "serve: $SERVE_CGI_USER cannot reach $SERVE_RUN; set TMPDIR to a directory it can" >&2
  return 1
}

serve_add_cgi() {
  cp "$2" "$SERVE_RUN/cgi/$1"
  chmod 755 "$SERVE_RUN/cgi/$1"
}

serve_add_file() {
  cp "$2" "$SERVE_RUN/cgi/$1"
  chmod 644 "$SERVE_RUN/cgi/$1"
}

serve_add_lib() {
  cp -L "$@" "$SERVE_RUN/lib/"
  chmod -R a+rX "$SERVE_RUN/lib"
}

# A port nothing listens on now. The server's own bind is the real test:
# serve_start picks another port when the server cannot start.
serve_free_port() {
  local port hex
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 12000)) # below the kernel's ephemeral range
    printf -v hex ':%04X ' "$port"
    grep -q "$hex" /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$port"; return 0; }
  done
  echo "serve: no free port found" >&2
  return 1
}

serve_render() { # TEMPLATE OUTPUT
  local uw='' nw=''
  if grep -q @UID_WRAPPER@ "$1"; then
    # The programs' own copies: a cross build sets them, since the host's
    # pkg-config names the host's (and ends its answer with a space).
    uw=${SERVE_UID_WRAPPER:-$(pkg-config --libs uid_wrapper)}
    nw=${SERVE_NSS_WRAPPER:-$(pkg-config --libs nss_wrapper)}
    uw=${uw%"${uw##*[![:space:]]}"}
    nw=${nw%"${nw##*[![:space:]]}"}
    # Copied beside the programs' libraries: the build's own copies may lie
    # under a directory the programs' user cannot enter.
    cp "$uw" "$nw" "$SERVE_RUN/lib/" || return 1
    chmod 644 "$SERVE_RUN/lib/${uw##*/}" "$SERVE_RUN/lib/${nw##*/}"
    uw=$SERVE_RUN/lib/${uw##*/}
    nw=$SERVE_RUN/lib/${nw##*/}
  fi
  local -a edits=()
  serve_subst edits @PORT@ "$SERVE_PORT"
  serve_subst edits @RUN@ "$SERVE_RUN"
  serve_subst edits @CGI@ "$SERVE_RUN/cgi"
  serve_subst edits @LIB@ "$SERVE_RUN/lib"
  serve_subst edits @UID_WRAPPER@ "$uw"
  serve_subst edits @NSS_WRAPPER@ "$nw"
  serve_subst edits @PRELOAD@ "${SERVE_PRELOAD:+$SERVE_PRELOAD }"
  sed "${edits[@]}" "$1" >>"$2"
}

# Appends to the array named ARRAY a sed expression that puts VALUE for
# PLACEHOLDER, VALUE taken literally (a path may hold & | or \).
serve_subst() { # ARRAY PLACEHOLDER VALUE
  local -n list=$1
  local value
  value=$(printf '%s\n' "$3" | sed 's/[\\&|]/\\&/g')
  list+=(-e "s|$2|$value|g")
}

serve_need() {
  command -v "$1" >/dev/null || {
    echo "serve: $1 is not installed (tools/deps.sh $2)" >&2
    return 1
  }
}

# One random password per demo user (everyone in users.passwd but root). The
# password never reaches a file or a command line: openssl reads it on stdin.
serve_make_logins() {
  local file=$SERVE_RUN/users.htpasswd user pw hash
  serve_need openssl example || return 1
  SERVE_PASSWORD=()
  (umask 077 && : >"$file")
  while IFS= read -r user; do
    pw=$(head -c 15 /dev/urandom | base64)
    hash=$(printf '%s' "$pw" | openssl passwd -6 -stdin) || return 1
    printf '%s:%s\n' "$user" "$hash" >>"$file"
    SERVE_PASSWORD[$user]=$pw
  done < <(awk -F: '$1 != "root" { print $1 }' "$SERVE_CONF_DIR/users.passwd")
}

serve_login() { # USER: a curl config line with the user's login
  printf 'user = "%s:%s"\n' "$1" "${SERVE_PASSWORD[$1]:?no demo login for $1}"
}

# Started as root, lighttpd drops to SERVE_CGI_USER (lighttpd.conf) before
# it opens its error log or reads the logins: both are that user's.
serve_launch_lighttpd() {
  serve_need lighttpd example && serve_check_reach || return 1
  local conf=$SERVE_RUN/lighttpd.conf
  mkdir -p "$SERVE_RUN/lighttpd"
  : >"$conf"
  serve_render "$SERVE_LIGHTTPD_CONF" "$conf"
  if [ "$1" = --users ]; then
    cp "$SERVE_CONF_DIR/users.passwd" "$SERVE_CONF_DIR/users.group" "$SERVE_RUN/"
    serve_make_logins || return 1
    serve_render "$SERVE_CONF_DIR/lighttpd-users.conf" "$conf"
  fi
  if [ "$(id -u)" = 0 ]; then
    chown "$SERVE_CGI_USER:$SERVE_CGI_GROUP" "$SERVE_RUN/lighttpd"
    [ ! -e "$SERVE_RUN/users.htpasswd" ] ||
      chown "$SERVE_CGI_USER:$SERVE_CGI_GROUP" "$SERVE_RUN/users.htpasswd"
  fi
  "${SERVE_LAUNCHER[@]}" lighttpd -D -f "$conf" &
  serve_pids+=($!)
}

# fcgiwrap runs every program a client of its socket names (SCRIPT_FILENAME),
# with fcgiwrap's own rights: only nginx may reach the socket, and fcgiwrap
# never runs as root. Started as root, nginx's workers run as nobody, and so
# does fcgiwrap, its socket (mode 0700) in a directory only nobody (and root)
# may enter. Otherwise both run as the caller, and the same modes keep others
# out.
serve_launch_nginx() {
  serve_need nginx nginx && serve_need fcgiwrap nginx && serve_need setpriv nginx || return 1
  serve_check_reach || return 1
  local conf=$SERVE_RUN/nginx.conf sockdir=$SERVE_RUN/fcgiwrap drop=()
  mkdir -p "$SERVE_RUN/nginx" "$sockdir"
  chmod 700 "$sockdir"
  : >"$conf"
  if [ "$(id -u)" = 0 ]; then
    echo "user $SERVE_CGI_USER $SERVE_CGI_GROUP;" >"$conf"
    chown "$SERVE_CGI_USER:$SERVE_CGI_GROUP" "$sockdir"
    drop=("${serve_drop[@]}")
  fi
  serve_render "$SERVE_CONF_DIR/nginx.conf" "$conf"
  # A socket left over (an earlier attempt) makes fcgiwrap fail to bind; and
  # fcgiwrap's parent leaves its forked workers running when it gets SIGTERM,
  # so it gets a process group of its own, stopped as a whole (setpriv and sh
  # exec, so the group's leader is fcgiwrap itself).
  # 16 children run programs at once; with 256 or 512 clients the rest of
  # the requests wait in the socket's backlog (at 1000, nginx got EAGAIN).
  SERVE_FCGI_SOCKET=$sockdir/fcgiwrap.sock
  rm -f "$SERVE_FCGI_SOCKET"
  serve_group_start "${drop[@]}" sh -c 'umask 077 && exec "$@"' fcgiwrap \
    fcgiwrap -c 16 -s "unix:$SERVE_FCGI_SOCKET" || return 1
  SERVE_FCGI_PGID=${serve_groups[-1]}
  nginx -p "$SERVE_RUN/nginx" -e "$SERVE_RUN/nginx/error.log" -c "$conf" &
  serve_pids+=($!)
}

serve_launch_apache() {
  serve_need apache2 apache && serve_check_reach || return 1
  mkdir -p "$SERVE_RUN/apache"
  : >"$SERVE_RUN/apache2.conf"
  serve_render "$SERVE_CONF_DIR/apache2.conf" "$SERVE_RUN/apache2.conf"
  # On SIGTERM the prefork parent signals its whole process group: give it
  # its own, or it takes the calling script down too.
  serve_group_start apache2 -d "$SERVE_RUN/apache" -f "$SERVE_RUN/apache2.conf" -DFOREGROUND
}

# Fields of /proc/PID/stat after the name: 1 state, 2 parent, 3 process group.
serve_stat() { # PID FIELD; nothing for a process that is gone
  local line fields
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -ra fields <<<"${line##*) }"
  echo "${fields[$2 - 1]}"
}

# The live processes of a process group (a zombie, Z, has exited).
serve_group_pids() { # PGID
  pgrep -g "$1" -r D,I,R,S,T,t,W || true
}

# Every process is running; one that exited is a zombie until waited for.
serve_alive() {
  local p state
  for p in "${serve_pids[@]}" "${serve_groups[@]}"; do
    state=$(serve_stat "$p" 1)
    [ -n "$state" ] && [ "$state" != Z ] || return 1
  done
}

# One of the server's processes holds the socket listening on the port (so
# no other program that took the port meanwhile is taken for the server).
serve_owns_port() {
  local hex inode p fd
  printf -v hex '0100007F:%04X' "$SERVE_PORT"
  inode=$(awk -v a="$hex" '$2 == a && $4 == "0A" { print $10; exit }' /proc/net/tcp)
  [ -n "$inode" ] || return 1
  for p in "${serve_pids[@]}" "${serve_groups[@]}"; do
    for fd in /proc/"$p"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
    done
  done
  return 1
}

# Runs a command in the background as the leader of a new process group, and
# records it in serve_groups. setsid forks only when its caller already leads
# a group, which a background job of a script never does, so $! stays the
# leader; wait until setsid has run, or a later group kill would miss.
serve_group_start() {
  local p
  setsid "$@" &
  p=$!
  serve_groups+=("$p")
  for _ in $(seq 100); do
    [ "$(serve_stat "$p" 3)" = "$p" ] && return 0
    sleep 0.02
  done
  echo "serve: $1 did not start as a process group leader" >&2
  return 1
}

serve_start() { # SERVER [--users]
  local server=$1 extra=${2:-} attempt
  case $server in
    lighttpd | nginx | apache) ;;
    *)
      echo "serve: unknown server '$server'" >&2
      return 2
      ;;
  esac
  for attempt in 1 2 3 4 5; do
    SERVE_PORT=$(serve_free_port) || return 1
    SERVE_URL=http://127.0.0.1:$SERVE_PORT
    "serve_launch_$server" "$extra" || {
      serve_stop
      return 1
    }
    # Up when one of its processes holds the listening socket and answers;
    # a server that could not bind exits (nginx only after some retries).
    for _ in $(seq 200); do
      serve_alive || break
      if serve_owns_port && curl -s -o /dev/null --max-time 2 "$SERVE_URL/"; then
        serve_watch
        return 0
      fi
      sleep 0.05
    done
    serve_stop
    echo "serve: $server did not start on port $SERVE_PORT (attempt $attempt)" >&2
  done
  serve_logs >&2
  return 1
}

# Stops the server should this script die without running serve_stop (a
# test killed on timeout, say).
serve_watch() {
  local owner=$$
  (
    while kill -0 "$owner" 2>/dev/null; do sleep 1; done
    kill -TERM "${serve_pids[@]}" "${serve_groups[@]/#/-}" 2>/dev/null
    sleep 1
    rm -rf "$SERVE_RUN"
  ) &
  serve_watchdog=$!
}

serve_stop() {
  local p
  if [ -n "$serve_watchdog" ]; then
    kill "$serve_watchdog" 2>/dev/null || true
    wait "$serve_watchdog" 2>/dev/null || true
    serve_watchdog=
  fi
  for p in "${serve_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${serve_groups[@]}"; do kill -TERM -- "-$p" "$p" 2>/dev/null || true; done
  for p in "${serve_pids[@]}" "${serve_groups[@]}"; do wait "$p" 2>/dev/null || true; done
  # A group's other members (fcgiwrap's workers) are no children of ours.
  for p in "${serve_groups[@]}"; do
    for _ in $(seq 100); do
      [ -n "$(serve_group_pids "$p")" ] || break
      sleep 0.05
    done
  done
  serve_pids=()
  serve_groups=()
  [ -z "$SERVE_FCGI_SOCKET" ] || rm -f "$SERVE_FCGI_SOCKET"
  SERVE_FCGI_SOCKET=
  # shellcheck disable=SC2034  # read by the scripts that source this one
  SERVE_FCGI_PGID=
}

serve_cleanup() {
  serve_stop
  [ -z "$SERVE_RUN" ] || rm -rf "$SERVE_RUN"
  SERVE_RUN=
}

# The servers' error logs, for a failed test.
serve_logs() {
  local f
  for f in "$SERVE_RUN"/*.log "$SERVE_RUN"/*/*.log; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
  return 0
}

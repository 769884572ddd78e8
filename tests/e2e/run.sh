#!/usr/bin/env bash
# End to end: the example API and the test application behind a real web
# server on 127.0.0.1, driven with curl.
#   run.sh lighttpd|nginx|apache DEVICE_API TESTAPP LIBRARY...
# The server is started and stopped here, on a free port, in a private
# directory; a server that is not installed is a failure, not a skip.
set -uo pipefail
server=$1 device_api=$2 testapp=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# A sanitizer runtime the harness puts first in LD_PRELOAD goes first under
# the wrappers here too.
SERVE_PRELOAD=${QVCGI_TEST_PRELOAD:-}
# shellcheck source=../../tools/servers/serve.sh
. "$here/../../tools/servers/serve.sh"
# shellcheck source=tap.sh
. "$here/tap.sh"

require_tools curl jq wrk

trap serve_cleanup EXIT
serve_init || exit 1
T=$SERVE_RUN/client
# What the programs leave behind: they run as the server's user (nobody,
# when started as root), who must be able to write here.
M=$SERVE_RUN/marks
mkdir -p "$T" "$M" "$SERVE_RUN/bin"
chmod 1777 "$M"
serve_add_cgi device_api.cgi "$device_api"
serve_add_file device_api.html "$here/../../examples/device_api.html"
serve_add_file device_api.js "$here/../../examples/device_api.js"
serve_add_lib "$@"
# The test application takes its version list and method table as arguments,
# which no server passes: a two-line CGI program does.
cp "$testapp" "$SERVE_RUN/bin/qvcgi-testapp"
chmod -R a+rX "$SERVE_RUN/bin"
printf '#!/bin/sh\nexec "%s/bin/qvcgi-testapp" 1.0,2.0 std\n' "$SERVE_RUN" >"$T/testapp.cgi"
serve_add_cgi testapp.cgi "$T/testapp.cgi"
# Tells whether the server ran a program at all: it leaves a line in
# $M/whoami.runs and answers the login it was given. (Which user the wrapped
# program runs as, the access cases show: the wrappers do not survive sh.)
printf '#!/bin/sh\necho run >>"%s/whoami.runs"\nprintf "Content-Type: text/plain\\r\\n\\r\\n%%s\\n" "$REMOTE_USER"\n' \
  "$M" >"$T/whoami.cgi"
serve_add_cgi whoami.cgi "$T/whoami.cgi"
# The kernel's real, effective, saved and file-system uid of the program (a
# wrapper's fake effective uid does not change them).
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n"\nsed -n "s/^Uid:\\t//p" /proc/$$/status\n' \
  >"$T/uid.cgi"
serve_add_cgi uid.cgi "$T/uid.cgi"

users=
[ "$server" = lighttpd ] && users=--users
serve_start "$server" $users || exit 1
api=$SERVE_URL/device_api.cgi
app=$SERVE_URL/testapp.cgi
echo "# $server on $SERVE_URL"

# post URL BODY [CURL ARGS...]: prints the HTTP status; the answer is left in
# $T/answer.{head,body} and curl's trace in $T/answer.trace.
post() {
  local url=$1 body=$2
  shift 2
  curl -sS -v --max-time 30 -D "$T/answer.head" -o "$T/answer.body" -w '%{http_code}' \
    --data-binary "$body" "$@" "$url" 2>"$T/answer.trace"
}

# The last answer is JSON: HTTP 200, the library's content type, no CGI
# "Status" header leaking through, and a body that satisfies the jq filter.
expect_json() { # NAME HTTP_STATUS FILTER
  local name=$1 code=$2 filter=$3
  if [ "$code" != 200 ]; then
    fail "$name" "HTTP $code, $(head -c 300 "$T/answer.body")"
  elif ! grep -qi '^content-type: application/json' "$T/answer.head"; then
    fail "$name" "no JSON content type: $(tr -d '\r' <"$T/answer.head" | tr '\n' '|')"
  elif grep -qi '^status:' "$T/answer.head"; then
    fail "$name" "the CGI Status header reached the client"
  elif ! jq -e "$filter" "$T/answer.body" >/dev/null 2>&1; then
    fail "$name" "answer does not satisfy $filter: $(head -c 300 "$T/answer.body")"
  else
    pass "$name"
  fi
}

error_code() { echo ".error.code == $1 and (.data | not)"; }

# ---- one request, a batch, error answers ----

code=$(post "$api" '{"method":"getStatus","apiVersion":"1","context":"one"}')
expect_json single "$code" \
  '.apiVersion == "1.3" and .context == "one" and .method == "getStatus" and .data.hostname == "qv-device"'

code=$(post "$api" '[{"method":"getSupportedVersions"},
  {"method":"getStatus","apiVersion":"2.0","context":"b"},{"method":"reboot","apiVersion":"1.0"}]')
expect_json batch "$code" 'length == 3 and .[0].data.apiVersions == ["1.3","2.0"]
  and .[1].context == "b" and .[1].apiVersion == "2.0" and .[1].data.uptime == 4711
  and .[2].error.code == 8000'

# name|body|expected code
while IFS='|' read -r name body want; do
  code=$(post "$api" "$body")
  expect_json "$name" "$code" "$(error_code "$want")"
done <<'CASES'
error_unknown_method|{"method":"selfDestruct","apiVersion":"1"}|2004
error_unknown_version|{"method":"getStatus","apiVersion":"7.0"}|2003
error_not_json|{"method":|4000
error_below_level|{"method":"getConfig","apiVersion":"2"}|2001
CASES

code=$(curl -sS --max-time 30 -D "$T/answer.head" -o "$T/answer.body" -w '%{http_code}' "$api")
expect_json "wrong HTTP method GET" "$code" "$(error_code 2002)"
code=$(post "$api" '{"method":"getStatus","apiVersion":"1"}' -X PUT)
expect_json "wrong HTTP method PUT" "$code" "$(error_code 2002)"

# ---- the bare 500: HTTP 500 with nothing in the body, for a batch too ----

for body in '{"method":"fail","apiVersion":"1"}' \
  '[{"method":"doit","apiVersion":"1"},{"method":"fail","apiVersion":"1"}]'; do
  code=$(post "$app" "$body")
  size=$(stat -c %s "$T/answer.body")
  if [ "$code" = 500 ] && [ "$size" = 0 ]; then
    pass "bare_500 $body"
  else
    fail "bare_500 $body" "HTTP $code with $size body bytes"
  fi
done

# NAME WANT CODE: the server answered WANT itself, and whoami.cgi did not run.
refused_unrun() {
  if [ "$3" != "$2" ]; then
    fail "$1" "HTTP $3, not $2: $(head -c 200 "$T/answer.body")"
  elif [ -e "$M/whoami.runs" ]; then
    fail "$1" "answered $2, but the program ran"
  else
    pass "$1: $2, not run"
  fi
}

# ---- the body limit, 1 MiB in every configuration: a body of exactly the
# limit is answered after the server's 100 Continue; one byte more gets the
# server's 413, and no program runs ----

limit=1048576
wrapping='{"method":"doit","apiVersion":"1","params":[""]}'
fill=$((limit - ${#wrapping}))
big=$(head -c $((fill / 2)) /dev/zero | tr '\0' 'a')$(head -c $((fill - fill / 2)) /dev/zero | tr '\0' 'z')
printf '{"method":"doit","apiVersion":"1","params":["%s"]}' "$big" >"$T/big.json"
code=$(post "$app" "@$T/big.json" -H 'Expect: 100-continue' --expect100-timeout 20)
if [ "$(stat -c %s "$T/big.json")" != "$limit" ]; then
  fail body_at_limit "the body is $(stat -c %s "$T/big.json") bytes, not $limit"
elif ! grep -q '^< HTTP/1.1 100 Continue' "$T/answer.trace"; then
  fail body_at_limit "no 100 Continue from the server (HTTP $code)"
else
  expect_json "body_at_limit ($limit bytes)" "$code" "(.data | length) == 1 and (.data[0] | length) == $fill"
  jq -j '.data[0]' "$T/answer.body" 2>/dev/null | cmp -s - <(printf %s "$big") ||
    fail body_at_limit_content "the echoed string differs from the one sent"
fi

printf ' ' >>"$T/big.json"
for expect in '' 'Expect: 100-continue'; do
  rm -f "$M/whoami.runs"
  code=$(post "$SERVE_URL/whoami.cgi" "@$T/big.json" -H "${expect:-Expect:}" --expect100-timeout 20)
  name="body over the limit ($((limit + 1)) bytes${expect:+, $expect})"
  refused_unrun "$name" 413 "$code"
done

# ---- a chunked body: de-chunked with CONTENT_LENGTH set, except by Apache,
# which streams it with CONTENT_LENGTH unset: the library then has no body
# it can trust and answers 8000 ----

code=$(post "$api" '{"method":"getStatus","apiVersion":"2","context":"ch"}' \
  -H 'Transfer-Encoding: chunked')
if [ "$server" = apache ]; then
  expect_json chunked_body "$code" "$(error_code 8000) and .apiVersion == \"2.0\""
else
  expect_json chunked_body "$code" '.context == "ch" and .data.hostname == "qv-device"'
fi

# ---- several clients at once, every answer complete and its own ----

client() { # N: four requests, each with its own context
  local i ctx out
  for i in 1 2 3 4; do
    ctx=c$1-$i
    out=$(curl -sS --max-time 30 -w '\n%{http_code}' "$api" --data-binary \
      "[{\"method\":\"getStatus\",\"apiVersion\":\"2\",\"context\":\"$ctx\"},{\"method\":\"getSupportedVersions\",\"context\":\"$ctx\"}]") ||
      return 1
    { [ "${out##*$'\n'}" = 200 ] &&
      jq -e --arg c "$ctx" 'length == 2 and all(.[]; .context == $c)
        and .[0].data.hostname == "qv-device" and .[1].data.apiVersions == ["1.3","2.0"]' \
        <<<"${out%$'\n'*}" >/dev/null; } || {
      echo "client $1 request $i: $out"
      return 1
    }
  done
}
clients=()
for n in $(seq 16); do
  client "$n" >"$T/client$n.out" 2>&1 &
  clients+=($!)
done
bad=0
for p in "${clients[@]}"; do wait "$p" || bad=$((bad + 1)); done
if [ "$bad" = 0 ]; then
  pass "16 clients at once, 64 batches"
else
  fail "16 clients at once" "$bad clients saw a wrong answer: $(cat "$T"/client*.out | head -c 600)"
fi

# ---- 64 clients at once for a few seconds, each sending request after
# request (on a kept-alive connection where the server keeps it): every
# answer byte for byte the one a single request got, and no socket error
# (connect, read, write, timeout) ----

load_request='{"method":"getStatus","apiVersion":"2","context":"load"}'
code=$(post "$api" "$load_request")
expect_json "load: the answer to repeat" "$code" '.context == "load" and .data.hostname == "qv-device"'
load_seconds=${QVCGI_E2E_LOAD_SECONDS:-5}
wrk -t4 -c64 -d"${load_seconds}s" --timeout 10s -s "$here/load.lua" "$api" -- \
  "$load_request" "$T/answer.body" >"$T/load.out" 2>&1
summary=$(grep '^load: answers=' "$T/load.out")
answers=$(sed -n 's/.*answers=\([0-9]*\).*/\1/p' <<<"$summary")
if [ -z "$summary" ] || [ "${answers:-0}" = 0 ] ||
  ! grep -q ' bad=0 connect=0 read=0 write=0 status=0 timeout=0$' <<<"$summary"; then
  fail "64 clients for ${load_seconds} s" "$(tr '\n' '|' <"$T/load.out" | head -c 800)"
else
  pass "64 clients for ${load_seconds} s: $answers answers, all as expected, no socket error"
fi

# ---- the example's web page and its script, served next to the program ----

# (nginx's mime.types says application/javascript, as older servers do)
for file in device_api.html:text/html device_api.js:javascript; do
  code=$(curl -sS --max-time 30 -D "$T/answer.head" -o "$T/answer.body" -w '%{http_code}' \
    "$SERVE_URL/${file%%:*}")
  if [ "$code" = 200 ] && grep -qi "^content-type: .*${file#*:}" "$T/answer.head" &&
    cmp -s "$T/answer.body" "$SERVE_RUN/cgi/${file%%:*}"; then
    pass "${file%%:*} served as ${file#*:}"
  else
    fail "${file%%:*} served as ${file#*:}" "HTTP $code, $(grep -i '^content-type' "$T/answer.head")"
  fi
done

# ---- who runs the programs: never root. Started as root, every server runs
# them as nobody (lighttpd and Apache drop to it, fcgiwrap is started as it);
# otherwise as the user who started it. fcgiwrap runs whatever a client of
# its socket names, so no one but nginx's user may connect to it ----

want_uid=$(id -u)
[ "$want_uid" != 0 ] || want_uid=$(id -u "$SERVE_CGI_USER")
# name|query|login: lighttpd's demo callers too, whose identity the wrappers
# fake for the program only
uid_cases=("plain||")
[ "$server" != lighttpd ] || uid_cases+=("as alice|?as=alice|alice:${SERVE_PASSWORD[alice]}")
for c in "${uid_cases[@]}"; do
  IFS='|' read -r name query login <<<"$c"
  code=$(curl -sS --max-time 30 -o "$T/answer.body" -w '%{http_code}' \
    -K <(printf '%s\n' "${login:+user = \"$login\"}") "$SERVE_URL/uid.cgi$query")
  uids=$(tr -s '\t\r\n' ' ' <"$T/answer.body" | sed 's/ *$//')
  if [ "$code" = 200 ] && [ "$uids" = "$want_uid $want_uid $want_uid $want_uid" ]; then
    pass "programs run as uid $want_uid, never 0 ($name)"
  else
    fail "programs run as uid $want_uid, never 0 ($name)" "HTTP $code, real/effective/saved/fs uid '$uids'"
  fi
done

if [ "$server" = nginx ]; then
  sock=$SERVE_FCGI_SOCKET
  mode=$(stat -c %a "$sock" 2>/dev/null)
  if [ ! -S "$sock" ] || [ $((8#${mode:-2} & 2)) != 0 ]; then
    fail "fcgiwrap's socket not world-writable" "$(ls -ld "$sock" 2>&1)"
  else
    pass "fcgiwrap's socket not world-writable ($mode)"
  fi
  # uid, euid of every process in fcgiwrap's group (its forked workers too)
  ids=$(for p in $(serve_group_pids "$SERVE_FCGI_PGID"); do
    awk '/^Uid:/ { print $2 "," $3 }' "/proc/$p/status" 2>/dev/null
  done | sort -u | paste -sd' ')
  if [ "$(id -u)" = 0 ]; then
    want=$(id -u "$SERVE_CGI_USER")
    # Another user (a uid no account has) may not connect: no write access.
    if setpriv --reuid=54321 --regid=54321 --clear-groups test -w "$sock"; then
      fail "fcgiwrap's socket closed to other users" "uid 54321 may write $(ls -ld "$sock")"
    else
      pass "fcgiwrap's socket closed to other users"
    fi
  else
    want=$(id -u)
  fi
  if [ "$ids" = "$want,$want" ]; then
    pass "fcgiwrap runs as uid $want, not root"
  else
    fail "fcgiwrap runs as uid $want, not root" "uid,euid of its processes: '$ids'"
  fi
fi

# ---- access levels: lighttpd passes mod_setenv's uid_wrapper and nss_wrapper
# variables to the program, so ?as=USER picks the caller (users.group:
# alice is an operator, bob a viewer, carol and anonymous in no group), but
# only for a client logged in as USER ----

# post_as LOGIN URL BODY: post with LOGIN ("user:password", or empty for
# none) handed to curl on a pipe, never on its command line; no -v trace,
# which would hold the Authorization header.
post_as() {
  local login=$1 url=$2 body=$3
  curl -sS --max-time 30 -D "$T/answer.head" -o "$T/answer.body" -w '%{http_code}' \
    -K <(printf '%s\n' "${login:+user = \"$login\"}") --data-binary "$body" "$url" \
    2>"$T/answer.trace"
}

if [ "$server" = lighttpd ]; then
  pw_alice=${SERVE_PASSWORD[alice]} pw_bob=${SERVE_PASSWORD[bob]}

  # Only hashes reach the disk, and only the owner may read them.
  hashes=$SERVE_RUN/users.htpasswd
  stored=$(grep -rlF -f <(printf '%s\n' "${SERVE_PASSWORD[@]}") "$SERVE_RUN" 2>/dev/null)
  if [ -n "$stored" ]; then
    fail "logins stored as hashes" "a demo password in clear in $stored"
  elif [ "$(stat -c %a "$hashes")" != 600 ] || grep -qv '^[a-z]*:[$]6[$]' "$hashes"; then
    fail "logins stored as hashes" "$(stat -c %a "$hashes"): $(cut -c1-12 "$hashes" | tr '\n' ' ')"
  else
    pass "logins stored as SHA-512 crypt hashes, mode 600"
  fi

  # Asking for alice without alice's login: 401 from the server, and neither
  # program runs. name|login (an array: no password in a temporary file)
  denied=("no login|" "alice with a wrong password|alice:${pw_alice}x"
    "alice with bob's password|alice:$pw_bob" "bob's login|bob:$pw_bob")
  for c in "${denied[@]}"; do
    name=${c%%|*} login=${c#*|}
    rm -f "$M/whoami.runs"
    for url in "$SERVE_URL/whoami.cgi?as=alice" "$api?as=alice"; do
      rm -f "$T/answer.head" "$T/answer.body"
      code=$(post_as "$login" "$url" '{"method":"getConfig","apiVersion":"2"}')
      grep -qi '^www-authenticate: basic' "$T/answer.head" || code="$code without a Basic challenge"
      refused_unrun "as alice, $name: ${url##*/}" 401 "$code"
    done
  done

  # With alice's login the program runs, told that alice logged in.
  rm -f "$M/whoami.runs"
  code=$(post_as "alice:$pw_alice" "$SERVE_URL/whoami.cgi?as=alice" '')
  if [ "$code" = 200 ] && [ "$(cat "$T/answer.body")" = alice ] && [ -e "$M/whoami.runs" ]; then
    pass "as alice, alice's login: runs, REMOTE_USER=alice"
  else
    fail "as alice, alice's login" "HTTP $code, $(head -c 200 "$T/answer.body")"
  fi

  # user|body|jq filter, each sent with that user's login
  while IFS='|' read -r user body filter; do
    code=$(post_as "$user:${SERVE_PASSWORD[$user]}" "$api?as=$user" "$body")
    expect_json "access $user $body" "$code" "$filter"
  done <<'CASES'
alice|{"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}}|.data.hostname == "lab-7"
alice|{"method":"setHostname","apiVersion":"1","params":{"hostname":"Bad Name!"}}|.error.code == 1000
alice|{"method":"setHostname","apiVersion":"1","params":{}}|.error.code == 4001
alice|{"method":"setHostname","apiVersion":"1","params":{"hostname":7}}|.error.code == 4002
alice|{"method":"reboot","apiVersion":"2"}|.data.rebooting == true
alice|{"method":"getConfig","apiVersion":"2"}|.data.ntp == true
bob|{"method":"getConfig","apiVersion":"2"}|.data.hostname == "qv-device"
bob|{"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}}|.error.code == 2001
carol|{"method":"getConfig","apiVersion":"2"}|.error.code == 2001
carol|{"method":"getStatus","apiVersion":"2"}|.data.hostname == "qv-device"
anonymous|{"method":"getConfig","apiVersion":"2"}|.error.code == 2001
CASES
fi

finish

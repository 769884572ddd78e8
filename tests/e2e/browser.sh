#!/usr/bin/env bash
# The example's web page (examples/device_api.html) in headless Chromium,
# served by lighttpd next to the program, and what a page of a second origin
# (another port) can make the browser send to the API.
#   browser.sh DEVICE_API TESTAPP LIBRARY...
# Chromium is Debian's (tools/deps.sh test); missing, it is a failure.
set -uo pipefail
device_api=$1 testapp=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
SERVE_PRELOAD=${QVCGI_TEST_PRELOAD:-}
# shellcheck source=../../tools/servers/serve.sh
. "$here/../../tools/servers/serve.sh"
# shellcheck source=tap.sh
. "$here/tap.sh"

require_tools chromium curl lighttpd

other_pid='' private=''
cleanup() {
  if [ -n "$other_pid" ]; then
    kill "$other_pid" 2>/dev/null
    wait "$other_pid" 2>/dev/null
  fi
  [ -z "$private" ] || rm -rf "$private"
  serve_cleanup
}
trap cleanup EXIT
# The browser's profiles and the page that logs it in (which holds a
# password): the caller's alone.
private=$(mktemp -d "${TMPDIR:-/tmp}/qvcgi-browser.XXXXXX") || exit 1

serve_init || exit 1
# The programs run as the server's user and leave their marks here: the
# test application logs each handler call ("call doit") to $M/events.
M=$SERVE_RUN/marks
mkdir -p "$M" "$SERVE_RUN/bin" "$SERVE_RUN/other"
chmod 1777 "$M"
serve_add_cgi device_api.cgi "$device_api"
serve_add_file device_api.html "$here/../../examples/device_api.html"
serve_add_file device_api.js "$here/../../examples/device_api.js"
serve_add_file drive.html "$here/browser/drive.html"
serve_add_file hop.html "$here/browser/hop.html"
serve_add_lib "$@"
cp "$testapp" "$SERVE_RUN/bin/qvcgi-testapp"
chmod -R a+rX "$SERVE_RUN/bin"
printf '#!/bin/sh\nQVCGI_TEST_EVENTS=%s/events exec "%s/bin/qvcgi-testapp" 1.0,2.0 std\n' \
  "$M" "$SERVE_RUN" >"$private/testapp.cgi"
serve_add_cgi testapp.cgi "$private/testapp.cgi"
serve_start lighttpd --users || exit 1
origin=$SERVE_URL
echo "# lighttpd on $origin"

# The second origin: a static lighttpd on another port, serving the page of
# "another site".
cp "$here/browser/attack.html" "$SERVE_RUN/other/"
chmod -R a+rX "$SERVE_RUN/other"
# A port another test may take first: then this lighttpd exits, and another
# port is tried (the page it serves tells ours from another server).
for attempt in 1 2 3 4 5; do
  other_port=$(serve_free_port) || exit 1
  other=http://127.0.0.1:$other_port
  cat >"$SERVE_RUN/other.conf" <<EOF
server.document-root = "$SERVE_RUN/other"
server.bind = "127.0.0.1"
server.port = $other_port
server.errorlog = "$SERVE_RUN/lighttpd/other-error.log"
server.username = "$SERVE_CGI_USER"
server.groupname = "$SERVE_CGI_GROUP"
mimetype.assign = ( ".html" => "text/html; charset=utf-8" )
EOF
  lighttpd -D -f "$SERVE_RUN/other.conf" &
  other_pid=$!
  for _ in $(seq 100); do
    kill -0 "$other_pid" 2>/dev/null || break
    curl -sf -o "$private/attack.html" "$other/attack.html" &&
      cmp -s "$private/attack.html" "$SERVE_RUN/other/attack.html" && break 2
    sleep 0.05
  done
  kill "$other_pid" 2>/dev/null
  wait "$other_pid" 2>/dev/null
  other_pid=''
  echo "# the second origin did not start on port $other_port (attempt $attempt)"
done
[ -n "$other_pid" ] || {
  echo "FAIL - the second origin's server did not start"
  exit 1
}
echo "# the second origin: $other"

# browse NAME URL-AFTER-LOGIN: a fresh headless Chromium opens a private
# page that logs in as alice and goes on to the URL; prints the DOM it ends
# with. --no-sandbox only as root, where Chromium's sandbox cannot start.
browse() {
  local name=$1 profile start flags
  profile=$(mktemp -d "$private/profile.XXXXXX")
  start=$private/$name-start.html
  # The password goes into the URL's userinfo, escaped by the browser.
  printf '<!DOCTYPE html><meta charset="utf-8"><script>
const url = new URL("%s");
url.username = "alice";
url.password = "%s";
location.replace(url.href);
</script>\n' "$2" "${SERVE_PASSWORD[alice]}" >"$start"
  flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$profile"
    --virtual-time-budget=20000 --dump-dom)
  [ "$(id -u)" != 0 ] || flags+=(--no-sandbox)
  timeout 120 chromium "${flags[@]}" "file://$start" 2>"$private/$name-chromium.log"
}

# ---- the page, same origin: as nobody (the server's user, in no group)
# and logged in as alice, an operator ----

dom=$(browse page "$origin/hop.html?as=alice#$origin/drive.html?as=alice")
result=$(sed -n '/<pre id="result">/,/<\/pre>/p' <<<"$dom" | sed 's/<[^>]*>//g')
echo "# the page showed:"
printf '#   %s\n' "${result//$'\n'/$'\n'#   }"
# a line the page must have shown
while IFS= read -r want; do
  if grep -qxF -- "$want" <<<"$result"; then
    pass "page: $want"
  else
    fail "page: $want" "not shown"
  fi
done <<'LINES'
nobody versions: 1.3, 2.0
nobody status: qv-device, up 4711 s, firmware 1.4.2
nobody rename lab-7: Access forbidden. (error 2001)
alice versions: 1.3, 2.0
alice status: qv-device, up 4711 s, firmware 1.4.2
alice rename lab-7: renamed to lab-7
alice rename -leading: Invalid parameter value. (error 1000)
done
LINES
[ -n "$result" ] || tail -n 20 "$private/page-chromium.log"

# The control: from the page's own origin the handler runs, and its mark
# can be seen.
calls() { grep -c '^call doit' "$M/events" 2>/dev/null; }
runs() { grep -c '^syslog' "$M/events" 2>/dev/null; }
if grep -q '^same-origin doit: 200 .*"data": {"from": "same origin"}' <<<"$result" &&
  [ "$(calls)" = 1 ]; then
  pass "same origin: the handler runs and leaves its mark"
else
  fail "same origin: the handler runs and leaves its mark" \
    "$(grep '^same-origin' <<<"$result"), $(calls) calls logged"
fi

# ---- another origin: a text/plain form POST and a no-cors fetch, with
# alice's login cached; neither may run a handler ----

: >"$M/events"
dom=$(browse other "$origin/hop.html?as=alice#$other/attack.html?target=$origin")
result=$(sed -n '/<pre id="result">/,/<\/pre>/p' <<<"$dom" | sed 's/<[^>]*>//g')
echo "# the other origin's page: $(tr '\n' ' ' <<<"$result")"
echo "# requests that reached the program: $(runs)"
if ! grep -qx 'done' <<<"$result" || ! grep -qx 'sent form' <<<"$result" ||
  ! grep -qx 'sent fetch' <<<"$result"; then
  fail "another origin: both requests sent" "$(tr '\n' '|' <<<"$result")"
  tail -n 20 "$private/other-chromium.log"
elif [ "$(runs)" != 2 ]; then
  # Refused by a 401 rather than by the library: no test of the library.
  fail "another origin: both requests reach the program, the login sent" "$(runs) did"
elif [ "$(calls)" != 0 ]; then
  fail "another origin: no handler runs" "$(calls) handler calls: $(grep '^call' "$M/events")"
else
  pass "another origin: form POST and fetch reach the program with the login, no handler runs"
fi

finish

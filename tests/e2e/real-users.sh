#!/usr/bin/env bash
# Access levels end to end with real system accounts and no wrappers: Apache
# prefork + mpm-itk (tools/servers/apache2-real-users.conf) runs each
# request's program as the account that logged in with HTTP Basic.
#   real-users.sh DEVICE_API LIBRARY...
# Needs root: it runs in private mount, network and PID namespaces (unshare),
# with private copies of /etc/passwd, group, shadow and gshadow bind-mounted
# over the machine's, which are never written. As another user it says so
# and skips (exit 77); under CI=true that is a failure.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export PATH=$PATH:/usr/sbin:/sbin
# The module tools/deps.sh test unpacks (without switching the machine's own
# Apache to it), else the installed package's.
itk=/var/cache/qvcgijson/mpm-itk/usr/lib/apache2/modules/mpm_itk.so
[ -e "$itk" ] || itk=/usr/lib/apache2/modules/mpm_itk.so
# shellcheck source=tap.sh
. "$here/tap.sh"

if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "e2e_real_users needs root (namespaces, bind mounts over /etc, switching users)."
    if [ "${CI:-}" = true ]; then
      echo "FAIL - not root under CI=true"
      exit 1
    fi
    exit 77
  fi
  require_tools apache2 unshare ip useradd groupadd usermod openssl curl jq
  [ -e "$itk" ] || {
    echo "FAIL - mpm_itk.so is missing (tools/deps.sh test unpacks it)"
    exit 1
  }
  # Nothing mounted inside may reach the machine's mounts. Inside a chroot
  # (a fresh CI root), / is no mount point and cannot be made private; there
  # it is enough that no mount is shared with another namespace.
  propagation=private
  if ! mountpoint -q /; then
    if grep -q ' shared:' /proc/self/mountinfo; then
      echo "FAIL - / is no mount point and mounts are shared: the bind mounts could leak out"
      exit 1
    fi
    propagation=unchanged
  fi
  # Everything started inside dies with the PID namespace.
  exec unshare --mount --net --pid --fork --mount-proc --propagation "$propagation" \
    bash "$0" --inside "$@"
fi
shift
device_api=$1
shift

# shellcheck source=../../tools/servers/serve.sh
. "$here/../../tools/servers/serve.sh"
trap serve_cleanup EXIT
serve_init || exit 1

# ---- accounts, made by the system's own tools in copies of the account
# files (useradd -P), then bind-mounted over the machine's in this mount
# namespace only ----

root=$SERVE_RUN/root
mkdir -p "$root/etc/default"
cp -p /etc/passwd /etc/group /etc/shadow /etc/gshadow /etc/login.defs "$root/etc/"
cp -p /etc/default/useradd "$root/etc/default/" 2>/dev/null
# The accounts' uids must form one range (LimitUIDRange) that no account of
# the machine uses; the names, too, must be free.
names=(qv-www qv-admin qv-operator qv-viewer qv-outsider)
base=
for try in 59000 58000 57000 56000; do
  free=true
  for i in "${!names[@]}"; do
    getent passwd "$((try + i))" >/dev/null && free=false
  done
  $free && { base=$try; break; }
done
for n in "${names[@]}" qv-users; do
  if getent passwd "$n" >/dev/null || getent group "$n" >/dev/null; then
    fail "accounts" "the name $n is taken on this machine"
    exit 1
  fi
done
[ -n "$base" ] || { fail "accounts" "no free range of uids"; exit 1; }
gid=$base
getent group "$gid" >/dev/null && { fail "accounts" "gid $gid is taken"; exit 1; }
{
  groupadd -P "$root" -g "$gid" qv-users &&
    for i in "${!names[@]}"; do
      useradd -P "$root" -u "$((base + i))" -g qv-users -M -d /nonexistent -s /usr/sbin/nologin \
        "${names[$i]}" || exit 1
    done &&
    # Debian has an "operator" group (gid 37) already; admin and viewer are
    # added when missing. The library reads the groups' member lists.
    for g in admin operator viewer; do
      grep -q "^$g:" "$root/etc/group" || groupadd -P "$root" "$g" || exit 1
    done &&
    usermod -P "$root" -a -G admin qv-admin &&
    usermod -P "$root" -a -G operator qv-operator &&
    usermod -P "$root" -a -G viewer qv-viewer
} >"$SERVE_RUN/accounts.log" 2>&1 || {
  fail "accounts" "$(cat "$SERVE_RUN/accounts.log")"
  exit 1
}
for f in passwd group shadow gshadow; do
  mount --bind "$root/etc/$f" "/etc/$f" || { fail "bind mount /etc/$f" "mount failed"; exit 1; }
done
ip link set lo up
uid_of() { id -u "$1"; }
echo "# accounts: $(for n in "${names[@]}"; do printf '%s=%s(%s) ' "$n" "$(id -u "$n")" "$(id -Gn "$n" | tr ' ' ,)"; done)"

# ---- the programs, the logins, the server ----

M=$SERVE_RUN/marks
mkdir -p "$M" "$SERVE_RUN/apache" "$SERVE_RUN/client"
chmod 1777 "$M"
T=$SERVE_RUN/client
serve_add_cgi device_api.cgi "$device_api"
serve_add_lib "$@"
# Who runs: the kernel's real and effective uid, the groups, the login; and a
# file of its own in $M, to tell whether it ran at all (each account's own:
# the kernel lets no one open another's file in a sticky directory).
printf '#!/bin/sh\n: >"%s/ran.$(id -u).$$"\nprintf "Content-Type: text/plain\\r\\n\\r\\n"\necho "$(id -u) $(id -ru) $(id -Gn | tr " " ,) $REMOTE_USER"\n' \
  "$M" >"$T/whoami.cgi"
serve_add_cgi whoami.cgi "$T/whoami.cgi"

# Random passwords, in memory; the file holds SHA-512 crypt hashes, readable
# by the accounts' group (mpm-itk checks the password after switching).
declare -A pw
hashes=$SERVE_RUN/users.htpasswd
: >"$hashes"
for n in qv-admin qv-operator qv-viewer qv-outsider; do
  pw[$n]=$(head -c 15 /dev/urandom | base64)
  printf '%s:%s\n' "$n" "$(printf '%s' "${pw[$n]}" | openssl passwd -6 -stdin)" >>"$hashes"
done
chown root:qv-users "$hashes"
chmod 640 "$hashes"

SERVE_PORT=$(serve_free_port) || exit 1
SERVE_URL=http://127.0.0.1:$SERVE_PORT
conf=$SERVE_RUN/apache2.conf
: >"$conf"
serve_render "$here/../../tools/servers/apache2-real-users.conf" "$conf"
sed -i -e "s|@ITK@|$itk|g" -e "s|@SERVER_USER@|qv-www|g" -e "s|@GROUP@|qv-users|g" \
  -e "s|@UID_MIN@|$base|g" -e "s|@UID_MAX@|$((base + ${#names[@]} - 1))|g" -e "s|@GID@|$gid|g" \
  -e "s/@USERS@/qv-admin|qv-operator|qv-viewer|qv-outsider/g" "$conf"
apache2 -t -f "$conf" >"$T/configtest" 2>&1 || {
  fail "configuration" "$(cat "$T/configtest")"
  exit 1
}
serve_group_start apache2 -d "$SERVE_RUN/apache" -f "$conf" -DFOREGROUND || exit 1
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 2 "$SERVE_URL/" && break
  sleep 0.05
done
echo "# apache2 + mpm-itk ($itk) on $SERVE_URL"

# ask LOGIN URL [BODY]: prints the HTTP status; the answer is in $T/answer.
# The login goes to curl on a pipe, never on its command line.
ask() {
  local login=$1 url=$2 body=${3:-}
  local post=()
  [ -z "$body" ] || post=(-H 'Content-Type: application/json' --data-binary "$body")
  curl -sS --max-time 30 -o "$T/answer" -w '%{http_code}' \
    -K <(printf '%s\n' "${login:+user = \"$login\"}") "${post[@]}" "$url"
}
login_line() { printf 'user = "%s:%s"\n' "$1" "${pw[$1]}"; }

# ---- each account's program runs as that account, with its groups ----

while read -r user group; do
  code=$(ask "$user:${pw[$user]}" "$SERVE_URL/whoami.cgi")
  read -r euid ruid groups remote <"$T/answer"
  want=$(uid_of "$user")
  if [ "$code" = 200 ] && [ "$euid" = "$want" ] && [ "$ruid" = "$want" ] &&
    [ "$remote" = "$user" ] && [[ ,$groups, == *,$group,* ]]; then
    pass "$user: runs as uid $want, groups $groups"
  else
    fail "$user: runs as uid $want in $group" "HTTP $code, $(head -c 200 "$T/answer")"
  fi
done <<'USERS'
qv-admin admin
qv-operator operator
qv-viewer viewer
qv-outsider qv-users
USERS
code=$(ask "qv-outsider:${pw[qv-outsider]}" "$SERVE_URL/whoami.cgi")
if [[ $(cat "$T/answer") =~ (admin|operator|viewer) ]]; then
  fail "qv-outsider: in none of the library's groups" "$(cat "$T/answer")"
fi

# Two logins on one kept-alive connection: the child that switched to the
# first account cannot switch again, so mpm-itk closes the connection rather
# than serve the second as the first (a client then reconnects).
curl -sS --max-time 30 -K <(login_line qv-operator) "$SERVE_URL/whoami.cgi" \
  --next -sS --max-time 30 -K <(login_line qv-viewer) "$SERVE_URL/whoami.cgi" \
  >"$T/keepalive" 2>&1
first=$(sed -n 1p "$T/keepalive" | cut -d' ' -f1,4)
second=$(sed -n 2p "$T/keepalive")
if [ "$first" != "$(uid_of qv-operator) qv-operator" ]; then
  fail "two logins on one connection" "the first got $(tr '\n' '|' <"$T/keepalive")"
elif [[ $second == *"Empty reply from server"* ]] ||
  [ "$(cut -d' ' -f1,4 <<<"$second")" = "$(uid_of qv-viewer) qv-viewer" ]; then
  pass "two logins on one connection: the second never runs as the first ($second)"
else
  fail "two logins on one connection" "the second got '$second'"
fi

# ---- the example answers with each account's level ----

while IFS='|' read -r user body filter; do
  code=$(ask "$user:${pw[$user]}" "$SERVE_URL/device_api.cgi" "$body")
  if [ "$code" = 200 ] && jq -e "$filter" "$T/answer" >/dev/null 2>&1; then
    pass "$user $body"
  else
    fail "$user $body" "HTTP $code, $(head -c 300 "$T/answer")"
  fi
done <<'CASES'
qv-admin|{"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}}|.data.hostname == "lab-7"
qv-admin|{"method":"reboot","apiVersion":"2"}|.data.rebooting == true
qv-operator|{"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}}|.data.hostname == "lab-7"
qv-operator|{"method":"setHostname","apiVersion":"1","params":{"hostname":"-lab"}}|.error.code == 1000
qv-viewer|{"method":"getConfig","apiVersion":"2"}|.data.hostname == "qv-device"
qv-viewer|{"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}}|.error.code == 2001
qv-outsider|{"method":"getStatus","apiVersion":"2"}|.data.hostname == "qv-device"
qv-outsider|{"method":"getConfig","apiVersion":"2"}|.error.code == 2001
CASES

# ---- refused logins: 401 from the server, and no program runs ----

# name|login (an array: no password in a temporary file)
denied=("no login|" "a wrong password|qv-operator:${pw[qv-operator]}x"
  "a claim for another account|qv-admin:${pw[qv-viewer]}"
  "a claim for root|root:${pw[qv-admin]}" "a claim for a system account|daemon:${pw[qv-admin]}"
  "the server's own account|qv-www:${pw[qv-admin]}")
for c in "${denied[@]}"; do
  name=${c%%|*} login=${c#*|}
  rm -f "$M"/ran.*
  for url in "$SERVE_URL/whoami.cgi" "$SERVE_URL/device_api.cgi"; do
    code=$(ask "$login" "$url" '{"method":"getConfig","apiVersion":"2"}')
    if [ "$code" != 401 ]; then
      fail "$name: ${url##*/}" "HTTP $code, $(head -c 200 "$T/answer")"
    elif [ -n "$(ls "$M")" ]; then
      fail "$name: ${url##*/}" "answered 401, but the program ran"
    else
      pass "$name: ${url##*/} 401, not run"
    fi
  done
done

# ---- the machine's account files were never touched ----
umount /etc/passwd /etc/group /etc/shadow /etc/gshadow
if getent passwd qv-admin >/dev/null || getent group qv-users >/dev/null; then
  fail "the machine's account files" "they have the test's accounts"
else
  pass "the machine's account files hold none of the test's accounts"
fi

finish

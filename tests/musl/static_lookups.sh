#!/bin/sh
# SPDX-License-Identifier: MIT
# The fully static example (musl) is one program with nothing to load, and
# takes its callers' access levels from /etc/passwd and /etc/group alone:
# private copies of both are bind-mounted over the machine's in a private
# mount namespace (never written), and the program runs as each user.
#   static_lookups.sh PROGRAM
# Root only (namespaces, switching users); skips otherwise (77), fails under
# CI=true.
set -eu
prog=$1
if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "static_lookups needs root (a private mount namespace, switching users)"
    [ "${CI:-}" != true ] || exit 1
    exit 77
  fi
  headers=$(readelf -lW "$prog")
  case $headers in
    *INTERP* | *DYNAMIC*) echo "FAIL: $prog is not fully static:"; echo "$headers"; exit 1 ;;
  esac
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat >"$work/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
opuser:x:5001:6003::/nonexistent:/usr/sbin/nologin
viewuser:x:5002:6003::/nonexistent:/usr/sbin/nologin
adminuser:x:5003:6003::/nonexistent:/usr/sbin/nologin
plainuser:x:5004:6001::/nonexistent:/usr/sbin/nologin
anonymous:x:5005:6003::/nonexistent:/usr/sbin/nologin
PASSWD
  cat >"$work/group" <<'GROUP'
root:x:0:
admin:x:6000:adminuser
operator:x:6001:opuser
viewer:x:6002:viewuser,opuser
plain:x:6003:plainuser
GROUP
  chmod 644 "$work/passwd" "$work/group"
  # Nothing mounted inside may reach the machine's mounts. In a chroot, / is
  # no mount point and cannot be made private; there it is enough that no
  # mount is shared with another namespace.
  propagation=private
  if ! mountpoint -q /; then
    if grep -q ' shared:' /proc/self/mountinfo; then
      echo "FAIL: / is no mount point and mounts are shared: the bind mounts could leak out"
      exit 1
    fi
    propagation=unchanged
  fi
  unshare -m --propagation "$propagation" sh "$0" "$prog" --inside "$work"
  exit
fi

work=$3
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
ask() { # UID GID BODY: the answer's last line
  printf '%s' "$3" | env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST CONTENT_LENGTH=${#3} \
    setpriv --reuid="$1" --regid="$2" --clear-groups "$prog" | tail -1
}
fail=0 n=0
# UID WHO BODY WANT (the group file names the members; a primary group
# grants nothing).
while read -r uid who body want; do
  n=$((n + 1))
  case $body in
    rename) body='{"method":"setHostname","apiVersion":"2","params":{"hostname":"new-name"}}' ;;
    config) body='{"method":"getConfig","apiVersion":"2"}' ;;
  esac
  got=$(ask "$uid" 6003 "$body")
  case $got in
    *"$want"*) ;;
    *) echo "FAIL: $who: want $want in: $got"; fail=1 ;;
  esac
done <<CASES
5001 operator+viewer rename "data"
5002 viewer rename "code": 2001
5002 viewer config "data"
5003 admin rename "data"
5004 primary-group-operator config "code": 2001
5005 anonymous config "code": 2001
5999 no-entry config "code": 2001
CASES
[ $fail = 0 ] && echo "fully static; $n callers' access levels from /etc/passwd and /etc/group as expected"
exit $fail

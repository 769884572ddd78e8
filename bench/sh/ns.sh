# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by bench/run. The programs run in a private mount namespace with a
# private /etc: a copy of the host's, whose ld.so.cache also lists the
# private prefix, so the loader finds the library the way it finds one
# installed in its default path (no RUNPATH, no LD_LIBRARY_PATH, no failed
# opens). In mode "groups", its /etc/group also has admin, operator and
# viewer, with the running user a member of viewer only, so all three groups
# are found and read. Mode "stock" keeps the host's /etc/group (Debian: no
# admin, no viewer; those fall through to every NSS module listed in
# /etc/nsswitch.conf). The whole directory is mounted, not single files: an
# ldconfig on the host replaces /etc/ld.so.cache by a rename, which would
# drop a bind mount of that one file in the middle of a run. The host's files
# stay untouched.

# $1: library dir of the prefix, $2: dir for the namespace's files.
prepare_namespace() {
  local libdir=$1 dir=$2 user mode
  user=$(id -un)
  rm -rf "$dir"
  mkdir -p "$dir"
  for mode in stock groups; do
    cp -a /etc "$dir/etc-$mode"
    {
      echo "$libdir"
      cat /etc/ld.so.conf.d/*.conf 2>/dev/null | grep -v '^ *#' || true
    } >"$dir/etc-$mode/ld.so.conf"
    rm -rf "$dir/etc-$mode/ld.so.conf.d"
    # -X: leave the links in the system's directories alone.
    ldconfig -X -C "$dir/etc-$mode/ld.so.cache" -f "$dir/etc-$mode/ld.so.conf"
  done
  {
    grep -vE '^(admin|operator|viewer):' /etc/group
    echo "admin:x:4900:qv-nobody"
    echo "operator:x:4901:qv-nobody"
    echo "viewer:x:4902:qv-nobody,$user"
  } >"$dir/etc-groups/group"
  NS_DIR=$dir
}

# shellcheck disable=SC2016 # expanded by the namespace's shell
NS_SCRIPT='
  set -e
  mount --bind "$1/etc-$2" /etc
  shift 2
  exec "$@"'

# in_ns stock|groups COMMAND...: runs COMMAND in a fresh private namespace.
in_ns() {
  local mode=$1
  shift
  unshare -m --propagation private /bin/bash -c "$NS_SCRIPT" in_ns "$NS_DIR" "$mode" "$@"
}

# The same as the last thing a subshell does: `start_in_ns MODE CMD &` makes
# $! the command's own PID, so that a kill reaches it.
start_in_ns() {
  local mode=$1
  shift
  exec unshare -m --propagation private /bin/bash -c "$NS_SCRIPT" in_ns "$NS_DIR" "$mode" "$@"
}

#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks that everything landed
# where GNUInstallDirs says, with the SONAME links and working .pc files.
# usage: install_layout.sh BUILD PREFIX LIBDIR INCLUDEDIR BINDIR MANDIR VERSION LIBEXECDIR DATADIR
set -eu
build=$1 prefix=$2 libdir=$3 includedir=$4 bindir=$5 mandir=$6 version=$7 libexecdir=$8 datadir=$9
fail=0
bad() { echo "FAIL: $*"; fail=1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$prefix.log" || { cat "$prefix.log"; exit 1; }

for f in "$includedir/qvcgi/qvcgi.h" "$includedir/qvlog/qvlog.h" \
  "$libdir/pkgconfig/qvcgijson.pc" "$libdir/pkgconfig/qvlog.pc" \
  "$libdir/cmake/qvcgijson/qvcgijsonConfig.cmake" \
  "$libdir/cmake/qvcgijson/qvcgijsonConfigVersion.cmake" \
  "$libdir/cmake/qvcgijson/qvcgijsonTargets.cmake" \
  "$libdir/cmake/qvcgijson/qvcgijsonStaticTargets.cmake" \
  "$libdir/libqvcgijson.a" "$libdir/libqvlog.a" \
  "$mandir/man3/qvcgi_handle_request.3" "$mandir/man3/qvcgi_create_error.3" \
  "$mandir/man1/qvcgi-call.1" "$mandir/man8/qvcgi-runas.8"; do
  [ -f "$prefix/$f" ] || bad "missing $f"
done
[ -x "$prefix/$bindir/qvcgi-call" ] || bad "missing $bindir/qvcgi-call"
# 0755 here: the package or the admin makes it 4750 root:SERVER-GROUP.
[ -x "$prefix/$libexecdir/qvcgijson/qvcgi-runas" ] || bad "missing $libexecdir/qvcgijson/qvcgi-runas"
# The web servers' lines for qvcgi-runas and its example configuration,
# filled in: no @WORD@ left for the reader.
for f in qvcgijson/lighttpd/50-qvcgi-runas.conf qvcgijson/nginx/qvcgi-runas.conf \
  qvcgijson/busybox/httpd.conf doc/qvcgijson/examples/runas.conf; do
  if [ ! -f "$prefix/$datadir/$f" ]; then
    bad "missing $datadir/$f"
  elif grep -Eq '@[A-Z_]+@' "$prefix/$datadir/$f"; then
    bad "$datadir/$f has a word left between @ signs"
  fi
done

# lib.so -> lib.so.1 -> lib.so.VERSION, and the file names its SONAME.
for lib in qvcgijson qvlog; do
  dir=$prefix/$libdir
  real=lib$lib.so.$version
  [ "$(readlink "$dir/lib$lib.so" || true)" = "lib$lib.so.1" ] || bad "lib$lib.so is not a link to lib$lib.so.1"
  [ "$(readlink "$dir/lib$lib.so.1" || true)" = "$real" ] || bad "lib$lib.so.1 is not a link to $real"
  if [ -f "$dir/$real" ] && [ ! -L "$dir/$real" ]; then
    soname=$(readelf -d "$dir/$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "lib$lib.so.1" ] || bad "$real has SONAME '$soname'"
  else
    bad "$real is not a file"
  fi
done

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pkg_config=${PKG_CONFIG:-pkg-config}
[ "$($pkg_config --modversion qvcgijson)" = "$version" ] || bad "qvcgijson.pc version"
[ "$($pkg_config --modversion qvlog)" = "$version" ] || bad "qvlog.pc version"
grep -q "^set(PACKAGE_VERSION \"$version\")" "$prefix/$libdir/cmake/qvcgijson/qvcgijsonConfigVersion.cmake" ||
  bad "the CMake package's version is not $version"
flags=" $($pkg_config --cflags --libs qvcgijson) "
for want in "-I$prefix/$includedir" "-L$prefix/$libdir" -lqvcgijson -ljansson; do
  case $flags in *" $want "*) ;; *) bad "pkg-config --cflags --libs qvcgijson lacks $want: $flags" ;; esac
done
# The archives need libqvlog and GLib after them, in that order.
flags=$($pkg_config --static --libs qvcgijson)
echo "$flags" | grep -Eq -- '-lqvcgijson .*-lqvlog .*-lglib-2\.0( |$)' ||
  bad "pkg-config --static --libs qvcgijson: no -lqvlog and GLib after -lqvcgijson: $flags"

# A staged install (DESTDIR) names the final prefix, not the staging area.
stage=$prefix.stage
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /opt/qvcgi >/dev/null
grep -qx 'prefix=/opt/qvcgi' "$stage/opt/qvcgi/$libdir/pkgconfig/qvcgijson.pc" ||
  bad "staged qvcgijson.pc does not name prefix=/opt/qvcgi"
[ -f "$stage/opt/qvcgi/$includedir/qvcgi/qvcgi.h" ] || bad "staged install lacks the header"
rm -rf "$stage"

[ $fail = 0 ] && echo "installed layout as expected in $prefix"
exit $fail

# shellcheck shell=bash disable=SC2154,SC2046  # root is bench/run's; pkg-config prints words
# Sourced by bench/run. Builds the library, installs it into a private prefix
# the way users install it, and builds the programs and drivers against that
# prefix. Needs: root (repo root), B (bench build dir).

# The library and its logging companion, installed with cmake --install.
build_library() {
  local src=$1 build=$2 prefix=$3
  shift 3
  # Configured for the system prefix, as a distribution builds it (no RUNPATH),
  # then installed into the private prefix that the bench loads as the default.
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQVCGI_TESTS=OFF "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
}

# Where cmake --install put the libraries: PREFIX/CMAKE_INSTALL_LIBDIR, as
# GNUInstallDirs set it in the build's cache (lib/<multiarch> on Debian).
installed_libdir() { # BUILD PREFIX
  local dir
  dir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$1/CMakeCache.txt")
  case $dir in
    "") echo "bench: no CMAKE_INSTALL_LIBDIR in $1/CMakeCache.txt" >&2; return 1 ;;
    /*) ;;
    *) dir=$2/$dir ;;
  esac
  [ -e "$dir/libqvcgijson.so.1" ] || { echo "bench: no libqvcgijson.so.1 in $dir" >&2; return 1; }
  echo "$dir"
}

# Compiler flags for a program on the installed library, as a user gets them.
library_flags() { # PREFIX LIBDIR
  local prefix=$1 libdir=$2
  if PKG_CONFIG_PATH="$libdir/pkgconfig:$prefix/share/pkgconfig" pkg-config --exists qvcgijson; then
    PKG_CONFIG_PATH="$libdir/pkgconfig:$prefix/share/pkgconfig" pkg-config --cflags --libs qvcgijson
  else
    echo "-I$prefix/include $(pkg-config --cflags jansson) -L$libdir -lqvcgijson $(pkg-config --libs jansson)"
  fi
  echo "-Wl,-rpath-link,$libdir"
}

CFLAGS_BENCH=(-O2 -g -std=c99 -Wall -Wextra -Wshadow -Wformat=2 -Werror)

# The three programs of the whole-process comparison, the drivers and the
# in-process benchmark. $1: prefix, $2: its library dir, $3: output dir.
build_programs() {
  local prefix=$1 libdir=$2 out=$3 lib
  lib=$(library_flags "$prefix" "$libdir" | tr '\n' ' ')
  mkdir -p "$out"
  # shellcheck disable=SC2086
  {
    cc -O2 -static -o "$out/floor" "$root/bench/floor/floor.c"
    cc "${CFLAGS_BENCH[@]}" -D_DEFAULT_SOURCE -o "$out/handwritten" \
      "$root/bench/baseline/handwritten.c" $(pkg-config --cflags --libs jansson glib-2.0)
    cc "${CFLAGS_BENCH[@]}" -D_DEFAULT_SOURCE -DHANDWRITTEN_PARSE_ONLY -o "$out/json_loads_only" \
      "$root/bench/baseline/handwritten.c" $(pkg-config --cflags --libs jansson glib-2.0)
    cc "${CFLAGS_BENCH[@]}" -pedantic -o "$out/library" "$root/examples/device_api.c" $lib
    # The same application finding the library through a RUNPATH instead.
    cc "${CFLAGS_BENCH[@]}" -pedantic -o "$out/library-runpath" "$root/examples/device_api.c" $lib \
      -Wl,-rpath,"$libdir"
    # The application on the archives, as README.md "Linking statically"
    # shows: with the shared Jansson and GLib, and with their archives too
    # (the C library stays shared: the NSS lookups need it).
    # (A library tree from before the archives, BENCH_LIBRARY_SRC, has none.)
    if [ -e "$libdir/libqvcgijson.a" ]; then
      build_static_examples cc "$prefix" "$libdir" "$out" "$root/examples/device_api.c"
    else
      rm -f "$out/library-static" "$out/library-archives"
    fi
    cc "${CFLAGS_BENCH[@]}" -o "$out/spawn_bench" "$root/bench/driver/spawn_bench.c"
    cc "${CFLAGS_BENCH[@]}" -o "$out/make_body" "$root/bench/driver/make_body.c"
  }
  build_inproc "$prefix" "$out" "$lib"
}

# build_static_examples CC PREFIX LIBDIR OUT SOURCE [PKG-CONFIG]: OUT/library-static
# (libqvcgijson.a, libqvlog.a, the shared Jansson and GLib) and
# OUT/library-archives (Jansson's and GLib's archives as well).
build_static_examples() {
  local cc=$1 prefix=$2 libdir=$3 out=$4 source=$5 pc=${6:-pkg-config}
  local path=$libdir/pkgconfig:$prefix/share/pkgconfig
  # shellcheck disable=SC2046  # the flags are words
  {
    "$cc" "${CFLAGS_BENCH[@]}" -pedantic -o "$out/library-static" "$source" \
      $(PKG_CONFIG_PATH=$path $pc --cflags qvcgijson) -L"$libdir" -l:libqvcgijson.a -l:libqvlog.a \
      $($pc --libs jansson glib-2.0)
    "$cc" "${CFLAGS_BENCH[@]}" -pedantic -o "$out/library-archives" "$source" \
      $(PKG_CONFIG_PATH=$path $pc --cflags qvcgijson) \
      -Wl,-Bstatic $(PKG_CONFIG_PATH=$path $pc --static --libs qvcgijson) -Wl,-Bdynamic
  }
}

build_inproc() {
  local prefix=$1 out=$2 lib=$3 o=$2/obj
  mkdir -p "$o"
  # shellcheck disable=SC2086
  {
    cc "${CFLAGS_BENCH[@]}" -Dmain=device_api_main -c -o "$o/device_api.o" \
      "$root/examples/device_api.c" -I"$prefix/include" $(pkg-config --cflags jansson)
    cc "${CFLAGS_BENCH[@]}" -D_DEFAULT_SOURCE -DHANDWRITTEN_NO_MAIN -c -o "$o/handwritten.o" \
      "$root/bench/baseline/handwritten.c" $(pkg-config --cflags jansson glib-2.0)
    cc "${CFLAGS_BENCH[@]}" -c -o "$o/memory_nss.o" "$root/bench/inproc/memory_nss.c"
    c++ -O2 -g -std=c++17 -Wall -Wextra -Werror -c -o "$o/batch_bench.o" \
      "$root/bench/inproc/batch_bench.cc" $(pkg-config --cflags jansson)
    local objs=("$o/batch_bench.o" "$o/device_api.o" "$o/handwritten.o")
    c++ -o "$out/batch_bench" "${objs[@]}" $lib $(pkg-config --libs glib-2.0) -lbenchmark -lpthread
    cc -O2 -shared -fPIC -o "$out/libmemnss.so" "$root/bench/inproc/memory_nss.c"
    c++ -o "$out/batch_bench_memnss" "${objs[@]}" "$o/memory_nss.o" $lib \
      $(pkg-config --libs glib-2.0) -lbenchmark -lpthread
  }
}

# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # root: bench/run's
# Sourced by bench/run. Builds the library, installs it into a private prefix
# the way users install it, and builds the benchmarks (bench/CMakeLists.txt)
# against that prefix as a consumer of its CMake package. Needs: root (repo
# root).

# The library and its logging companion, installed with cmake --install.
build_library() { # SOURCE BUILD PREFIX [CMAKE ARGS]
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

# The programs and drivers, into BUILD (bench/CMakeLists.txt says which).
build_programs() { # PREFIX BUILD [CMAKE ARGS]
  local prefix=$1 build=$2
  shift 2
  cmake -S "$root/bench" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; return 1; }
  cmake --build "$build" -j"$(nproc)" >>"$build.log" 2>&1 || { cat "$build.log" >&2; return 1; }
}

# musl_ready ARCH: the musl tools for ARCH and the dependencies' source
# packages are there (tools/deps.sh musl installs and fetches them; the
# sources' directory is its musl_src).
# shellcheck disable=SC2034 # for runs.sh
MUSL_MISSING="not built: no musl tools or sources (tools/deps.sh musl)"
musl_ready() {
  local tool
  for tool in "$1-linux-musl-gcc" meson ninja; do command -v "$tool" >/dev/null || return 1; done
  ls /var/cache/qvcgijson/musl-sources/*.dsc >/dev/null 2>&1
}

# The fully static programs of a musl build (QVCGI_BENCH_MUSL_STATIC) and the
# example's other links, into DIR/bin: Jansson and GLib for musl from
# tools/build-musl-deps (its prefix cached in DIR/musl-deps), the library
# built from SOURCE with the musl toolchain and installed into DIR/prefix.
build_musl() { # ARCH SOURCE DIR
  local arch=$1 src=$2 dir=$3
  local musl=(--toolchain "$root/cmake/toolchains/$arch-linux-musl.cmake"
    -DQVCGI_MUSL_PREFIX="$dir/musl-deps/prefix")
  mkdir -p "$dir"
  "$root/tools/build-musl-deps" "$arch" "$dir" >"$dir/musl-deps.log" 2>&1 ||
    { cat "$dir/musl-deps.log" >&2; return 1; }
  build_library "$src" "$dir/lib" "$dir/prefix" "${musl[@]}"
  build_programs "$dir/prefix" "$dir/bin" "${musl[@]}" -DQVCGI_BENCH_EXAMPLES_ONLY=ON \
    -DQVCGI_BENCH_MUSL_STATIC=ON
}

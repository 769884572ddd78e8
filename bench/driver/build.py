# SPDX-License-Identifier: MIT
"""Builds the library, installs it into a private prefix the way users
install it (cmake --install), and builds the benchmarks (bench/CMakeLists.txt)
against that prefix as a consumer of its CMake package."""
import glob
import json
import os
import shutil

from common import fail, run

MUSL_MISSING = "not built: no musl tools or sources (tools/deps.sh musl)"


def jobs():
    return f"-j{os.cpu_count()}"


def library(src, build, prefix, *args, system=True):
    """The library and its logging companion: configured for the system
    prefix, as a distribution builds it (no RUNPATH), then installed into the
    private prefix that the bench loads as the default; system=False
    configures it for the private prefix itself, where it finds its own."""
    log = build + ".log"
    if os.path.exists(log):
        os.remove(log)
    run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         f"-DCMAKE_INSTALL_PREFIX={'/usr' if system else prefix}", "-DQVCGI_TESTS=OFF"] + list(args), log=log)
    run(["cmake", "--build", build, jobs()], log=log)
    shutil.rmtree(prefix, ignore_errors=True)
    run(["cmake", "--install", build, "--prefix", prefix], log=log)


def installed_libdir(build, prefix):
    """Where cmake --install put the libraries: PREFIX/CMAKE_INSTALL_LIBDIR,
    as GNUInstallDirs set it in the build's cache (lib/<multiarch> on Debian)."""
    libdir = ""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_INSTALL_LIBDIR:"):
                libdir = line.split("=", 1)[1].strip()
    if not libdir:
        fail(f"no CMAKE_INSTALL_LIBDIR in {build}/CMakeCache.txt")
    libdir = os.path.join(prefix, libdir)
    if not os.path.exists(os.path.join(libdir, "libqvcgijson.so.1")):
        fail(f"no libqvcgijson.so.1 in {libdir}")
    return libdir


def programs(root, prefix, build, *args):
    """The programs and drivers into BUILD (bench/CMakeLists.txt says which)."""
    log = build + ".log"
    if os.path.exists(log):
        os.remove(log)
    run(["cmake", "-S", os.path.join(root, "bench"), "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"]
        + list(args), log=log)
    run(["cmake", "--build", build, jobs()], log=log)


def deployment(build):
    """The deployment's values, as bench's CMake read them from their home."""
    with open(os.path.join(build, "deployment.json")) as f:
        return json.load(f)


def musl_ready(arch):
    """The musl tools for ARCH and the dependencies' source packages (what
    tools/deps.sh musl installs and fetches)."""
    tools = [f"{arch}-linux-musl-gcc", "meson", "ninja"]
    return all(shutil.which(t) for t in tools) and glob.glob("/var/cache/qvcgijson/musl-sources/*.dsc")


def musl(root, arch, src, d):
    """The fully static programs of a musl build and the example's other links,
    into D/bin: Jansson and GLib for musl from tools/build-musl-deps (cached
    in D/musl-deps), the library built from SRC with the musl toolchain and
    installed into D/prefix."""
    flags = ["--toolchain", os.path.join(root, "cmake", "toolchains", f"{arch}-linux-musl.cmake"),
             f"-DQVCGI_MUSL_PREFIX={d}/musl-deps/prefix"]
    os.makedirs(d, exist_ok=True)
    run([os.path.join(root, "tools", "build-musl-deps"), arch, d], log=os.path.join(d, "musl-deps.log"))
    library(src, os.path.join(d, "lib"), os.path.join(d, "prefix"), *flags)
    programs(root, os.path.join(d, "prefix"), os.path.join(d, "bin"), *flags,
             "-DQVCGI_BENCH_EXAMPLES_ONLY=ON", "-DQVCGI_BENCH_MUSL_STATIC=ON")

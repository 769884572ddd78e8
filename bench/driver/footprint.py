# SPDX-License-Identifier: MIT
"""The footprint sections of bench/run: the installed objects, each
architecture's build, and what a device holds for the example."""
import datetime
import os
import platform
import re
import shutil

import build
from common import fail, output, run


def strip(tool_prefix, how, src, dst):
    run([f"{tool_prefix}strip", how, "-o", dst, src])
    return os.path.getsize(dst)


def run_footprint(b):
    """The installed objects (and the two programs), unstripped and stripped."""
    d = b.path("footprint")
    os.makedirs(d, exist_ok=True)
    for f in (os.path.join(b.libdir, "libqvcgijson.so.1"), os.path.join(b.libdir, "libqvlog.so.1"),
              os.path.join(b.bin, "library"), os.path.join(b.bin, "handwritten")):
        s = os.path.join(d, os.path.basename(f) + ".stripped")
        stripped = strip("", "--strip-all", f, s)
        with open(s + ".readelf", "w") as out:
            run(["readelf", "-lW", "-dW", "-rW", f], stdout=out)
        with open(s + ".nm", "w") as out:
            run(["nm", "-D", "--defined-only", f], stdout=out)
        b.emit("footprint", object=os.path.basename(f), bytes=os.path.getsize(os.path.realpath(f)),
               stripped=stripped, readelf=s + ".readelf", nm=s + ".nm")


def footprint_row(b, label, tool_prefix, libdir, bindir):
    """Stripped sizes: --strip-all for the shared libraries and programs,
    --strip-unneeded for the archives (a linker still needs their global
    names)."""
    d = b.path("footprint", label)
    os.makedirs(d, exist_ok=True)
    sizes = {}
    for f in [os.path.join(libdir, n) for n in ("libqvcgijson.so.1", "libqvlog.so.1", "libqvcgijson.a",
                                                 "libqvlog.a")] + \
             [os.path.join(bindir, n) for n in ("library", "library-static", "library-archives",
                                                "library-musl-static")]:
        if not os.path.exists(f):
            continue  # the fully static program: musl only
        how = "--strip-unneeded" if f.endswith(".a") else "--strip-all"
        sizes[os.path.basename(f)] = strip(tool_prefix, how, f, os.path.join(d, os.path.basename(f)))
    b.emit("footprint_arch", architecture=label, **sizes)


def run_footprint_arch(b):
    """The native build, arm64 and armhf where their cross toolchains are
    installed (tools/deps.sh cross-arm64 cross-armhf), and musl on x86-64 and
    arm64 where its tools are (tools/deps.sh musl); then what a device holds
    for the example (device_row)."""
    native = platform.machine()
    footprint_row(b, native, "", b.libdir, b.bin)
    device_row(b, native, "", output(["gcc", "-dumpmachine"]).strip(), b.libdir, os.path.join(b.bin, "library"))
    for triplet, arch in (("aarch64-linux-gnu", "arm64"), ("arm-linux-gnueabihf", "armhf")):
        if shutil.which(f"{triplet}-gcc") and os.access(f"/usr/bin/{triplet}-pkg-config", os.X_OK):
            d = b.path(f"cross-{triplet}")
            chain = ["--toolchain", os.path.join(b.root, "cmake", "toolchains", f"{triplet}.cmake")]
            build.library(b.library_src, os.path.join(d, "lib"), os.path.join(d, "prefix"), *chain)
            build.programs(b.root, os.path.join(d, "prefix"), os.path.join(d, "bin"), *chain,
                           "-DQVCGI_BENCH_EXAMPLES_ONLY=ON")
            libdir = build.installed_libdir(os.path.join(d, "lib"), os.path.join(d, "prefix"))
            footprint_row(b, triplet, f"{triplet}-", libdir, os.path.join(d, "bin"))
            device_row(b, arch, f"{triplet}-", triplet, libdir, os.path.join(d, "bin", "library"))
        else:
            b.emit("footprint_arch", architecture=triplet,
                   missing=f"not built: no cross toolchain (tools/deps.sh cross-{arch})")
    for arch in ("x86_64", "aarch64"):
        d = b.path(f"musl-{arch}")
        if (arch == "x86_64" and not b.musl) or not build.musl_ready(arch):
            b.emit("footprint_arch", architecture=f"{arch}-linux-musl", missing=build.MUSL_MISSING)
            continue
        if arch != "x86_64":
            build.musl(b.root, arch, b.library_src, d)
        footprint_row(b, f"{arch}-linux-musl", f"{arch}-linux-gnu-", os.path.join(d, "prefix", "lib"),
                      os.path.join(d, "bin"))
        device_row(b, "x86_64-musl" if arch == "x86_64" else "musl-arm64", f"{arch}-linux-gnu-",
                   f"{arch}-linux-gnu", os.path.join(d, "prefix", "lib"),
                   os.path.join(d, "bin", "library-musl-static"))


def device_row(b, arch, tool_prefix, triplet, libdir, program):
    """What a device must hold to run the example: the program, the loader it
    names and every shared object of its NEEDED closure, found among the
    project's installed libraries (LIBDIR) or the target's packages
    (/usr/lib/TRIPLET, /lib/TRIPLET), links followed. The device root of
    tools/device-root holds the same files (and BusyBox and its /etc), and
    writes their sizes to build-ARCH/device-root-sizes.tsv: where that file
    is, the row is read from it; otherwise the same lines (KIND, PATH, BYTES;
    the project's files --strip-unneeded, as that root strips them) are made
    here."""
    root_sizes = os.path.join(b.root, f"build-{arch}", "device-root-sizes.tsv")
    if os.path.isfile(root_sizes):
        when = datetime.datetime.utcfromtimestamp(os.path.getmtime(root_sizes)).strftime("%Y-%m-%d %H:%M UTC")
        b.emit("footprint_device", architecture=arch, sizes=root_sizes,
               source=f"the device root, build-{arch}/device-root-sizes.tsv of {when}")
        return
    d = b.path("footprint", f"device-{arch}")
    listing = b.path("footprint", f"device-{arch}-sizes.tsv")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    lines = [f"# what a device holds for the example ({arch}): kind, path, bytes"]

    def place(kind, path):
        out = os.path.join(d, os.path.basename(path))
        if kind in ("program", "library"):
            strip(tool_prefix, "--strip-unneeded", path, out)
        else:
            shutil.copy(os.path.realpath(path), out)
        lines.append(f"{kind}\t{path}\t{os.path.getsize(out)}")

    place("program", program)
    seen = set()
    interp = re.search(r"interpreter: (.*)]", output([f"{tool_prefix}readelf", "-lW", program]))
    if interp:
        name = os.path.basename(interp.group(1))
        for dirname in (f"/lib/{triplet}", f"/usr/lib/{triplet}", os.path.dirname(interp.group(1))):
            if os.path.exists(os.path.join(dirname, name)):
                place("loader", os.path.join(dirname, name))
                break
        seen.add(name)
    todo = [program]
    while todo:
        f = todo.pop(0)
        for n in re.findall(r"\(NEEDED\).*\[(.*)\]", output([f"{tool_prefix}readelf", "-dW", f])):
            if n in seen:
                continue
            seen.add(n)
            found = next((os.path.join(dirname, n) for dirname in (libdir, f"/usr/lib/{triplet}", f"/lib/{triplet}")
                          if os.path.exists(os.path.join(dirname, n))), None)
            if not found:
                fail(f"{n}, NEEDED by {f}, is nowhere")
            place("library" if os.path.dirname(found) == libdir else "dependency", found)
            todo.append(found)
    with open(listing, "w") as f:
        f.write("\n".join(lines) + "\n")
    b.emit("footprint_device", architecture=arch, sizes=listing, source="computed by bench from its build")

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Hostile bodies at the body limit (shapes.c) through the library of this
tree and of an older one, the two taking turns in one run with json_loads
alone (the body read and parsed, nothing else): CPU (user + sys from wait4),
peak memory, and the answer's size. Prints a Markdown table.

  bench/hostile/compare.py BEFORE_TREE [ROUNDS [SHAPE[:BYTES]...]]
  bench/hostile/compare.py --polite BEFORE_TREE [ROUNDS]

(default: every shape of shapes.c at the body limit of
cmake/deployment.cmake, shapes' default). --polite: one request and a batch of 10,000
getStatus requests instead, through both libraries, shared and linked with
all archives, against the hand-written program (b). BEFORE_TREE: a checkout
of the older library, e.g.
  mkdir /tmp/before && git archive fa880d2 | tar -x -C /tmp/before
BENCH_DIR: the build directory (default build-bench-hostile in this tree).
Both answers must be the same bytes; it stops if they are not. Every run is
pinned to one CPU (the last this process may run on), as bench/run pins."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "driver"))

import build  # noqa: E402
from common import Bench, fail, output, run  # noqa: E402


def prepare(b, label, src):
    """The library of SRC installed into B/LABEL, where it finds its own
    libraries, and bench's programs on it in B/bin-LABEL: the example with a
    RUNPATH to it and linked with all archives."""
    build.library(src, b.path(f"build-{label}"), b.path(label), system=False)
    build.programs(ROOT, b.path(label), b.path(f"bin-{label}"), "-DQVCGI_BENCH_PEERS=OFF")
    programs = {label: b.path(f"bin-{label}", "library-runpath"),
                f"{label}-archives": b.path(f"bin-{label}", "library-archives")}
    for p in programs.values():
        if not os.access(p, os.X_OK):
            fail(f"{p} was not built (no archives in {src}?)")
    return programs


def polite(b, programs, rounds):
    print("| body | NSS | (b) ms | before / (b) (ms) | **after / (b)** (ms) | all archives: before / (b) "
          "| **after / (b)** |")
    print("|---|---|---:|---:|---:|---:|---:|")
    bodies = ((b.make_body("one-request.json", "single"), rounds),
              (b.make_body("batch-10000.json", 10000), (rounds + 9) // 10))
    for nss, env in (("stock", {}), ("from memory", {"LD_PRELOAD": os.path.join(b.bin, "libmemnss.so")})):
        for body, n in bodies:
            name = os.path.basename(body)[: -len(".json")]
            out = b.path("out", name)
            lines = {r["label"]: r for r in b.spawn(
                None, n, 2, body, out, "handwritten",
                [("handwritten", os.path.join(b.bin, "handwritten"))] + list(programs.items()), env=env)}
            b.same_answer(out, list(programs), reference="handwritten")

            def cell(p, bold=False):
                value = f"{lines[p]['ratio']:.3f}"
                return f"{'**' + value + '**' if bold else value} ({lines[p]['median_us'] / 1000:.3f})"

            print(f"| {name} | {nss} | {lines['handwritten']['median_us'] / 1000:.3f} | {cell('before')} | "
                  f"{cell('after', True)} | {cell('before-archives')} | {cell('after-archives', True)} |")
    print(f"\nMedians over {rounds} interleaved rounds (one request; a tenth of them for the batch) of each\n"
          "program's time divided by (b)'s in the same round; in brackets the median time in ms.")


def shapes(b, programs, rounds, wanted):
    print("| shape | repeats | answer B | CPU before ms | **CPU after ms** | after / before | wall, paired | "
          "peak before MiB | **peak after MiB** | json_loads alone MiB | peak target MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    shapes_program = os.path.join(b.bin, "shapes")
    if not wanted:
        wanted = output([shapes_program, "-l"]).split()
    mib = 1 << 20
    for arg in wanted:
        shape, _, size = arg.partition(":")
        size = int(size or b.limit)
        label = shape if size == b.limit else f"{shape}, {size} B"
        body = b.path("bodies", f"{shape}-{size}.json")
        out = b.path("out", f"{shape}-{size}")
        units_file = body + ".units"
        with open(body, "wb") as f, open(units_file, "w") as err:
            run([shapes_program, shape, str(size)], stdout=f, stderr=err)
        with open(units_file) as f:
            units = f.read().strip()
        lines = {r["label"]: r for r in b.spawn(
            None, rounds, 1, body, out, "before",
            [("before", programs["before"]), ("after", programs["after"]),
             ("json_loads", os.path.join(b.bin, "json_loads_only"))])}
        b.same_answer(out, ["after"], reference="before")
        answer = os.path.getsize(os.path.join(out, "after.out"))
        cpu = {p: (r["user_us"] + r["sys_us"]) / 1000 for p, r in lines.items()}
        rss = {p: r["maxrss_kb"] / 1024 for p, r in lines.items()}
        target = 1.1 * max(rss["json_loads"], answer / mib) + 8
        print(f"| {label} | {units} | {answer} | {cpu['before']:.0f} | **{cpu['after']:.0f}** | "
              f"{cpu['after'] / cpu['before']:.2f} | {lines['after']['ratio']:.2f} | {rss['before']:.1f} | "
              f"**{rss['after']:.1f}** | {rss['json_loads']:.1f} | {target:.1f} "
              f"{'met' if rss['after'] <= target else 'NOT met'} |")
    print(f"\nMedians of {rounds} interleaved rounds (before, after, json_loads alone); CPU = user + sys from "
          "wait4;\nwall, paired: the median over the rounds of after's wall time divided by before's in the "
          "same round.\nThe two libraries' answers are compared byte for byte.\n"
          "Peak target: 1.1 x max(json_loads alone, the answer) + 8 MiB.")


def main(argv):
    is_polite = bool(argv) and argv[0] == "--polite"
    argv = argv[1:] if is_polite else argv
    if not argv:
        sys.exit(__doc__)
    before = os.path.abspath(argv[0])
    rounds = int(argv[1]) if len(argv) > 1 else 5
    b = Bench(ROOT, os.path.abspath(os.environ.get("BENCH_DIR", os.path.join(ROOT, "build-bench-hostile"))),
              False, max(os.sched_getaffinity(0)))
    print(f"building into {b.dir} ...", file=sys.stderr)
    os.makedirs(b.bodies, exist_ok=True)
    programs = prepare(b, "before", before)
    programs.update(prepare(b, "after", ROOT))
    b.bin = b.path("bin-after")
    b.limit = build.deployment(b.bin)["body_limit"]
    if is_polite:
        polite(b, programs, rounds)
    else:
        shapes(b, dict(programs), rounds, argv[2:])


if __name__ == "__main__":
    main(sys.argv[1:])

# SPDX-License-Identifier: MIT
"""The timed sections of bench/run, one function each, writing JSON lines
(bench/tables.py turns them into the tables). (a) = floor, (b) =
handwritten, library = examples/device_api.c on the installed library;
library-static on its archives, library-archives on Jansson's and GLib's
too; library-musl-static fully static on musl, floor-musl-static the floor
so, floor-musl-glib with GLib's start in it; the peers are in bench/peers/.
Every paired run is pinned to the run's one CPU (spawn_bench -c)."""
import os
import subprocess

from common import fail, output, run

SIZES = (1, 100, 10000, 100000)

# The batches at the body limit: name, the element, and its JSON-RPC 2.0
# equivalent for libjson-rpc-cpp; None: objects holding only a context, each
# a different one (make_body -c).
LIMIT_SHAPES = (
    ("ones", "1", "1"),
    ("objects", "{}", "{}"),
    ("method", '{"method":"x","apiVersion":"1"}', '{"jsonrpc":"2.0","method":"x","id":1}'),
    ("contexts", None, None),
)

# 1 MB of requests for a method that does not exist: each passes its checks,
# so each needs the caller's level. The same batch without apiVersion fails
# its checks in every element and needs none.
HOSTILE_COUNT = 33000
HOSTILE = {"versioned": '{"method":"x","apiVersion":"1"}', "bare": '{"method":"x"}'}

# What a hostile client can send: name, make_body's arguments for a count,
# and the count; None: as many as fit in the body limit. tables.py says what
# each is and which bound it has.
SHAPES = (
    ("ones-1m", lambda n: ("-e", "1", n), 1000000),
    ("ones-2m", lambda n: ("-e", "1", n), 2000000),
    ("deep", lambda n: ("-d", n), 2047),
    ("deep-batch", lambda n: ("-d", 2046, n), 256),
    ("wide", lambda n: ("-w", n), 3000000),
    ("string", lambda n: ("-s", n), 100000000),
    ("status-1m", lambda n: (n,), 1000000),
    # The worst shapes per body byte, at the body limit.
    ("limit-ones", lambda n: ("-e", "1", n), None),
    ("limit-wide", lambda n: ("-w", n), None),
    ("limit-deep", lambda n: ("-d", 2046, n), None),
)

# The peers, each against the library in the same rounds (the reference).
PEERS = ("go-cgo", "go-nocgo", "python", "jsonrpc-cpp")


def make_bodies(b):
    os.makedirs(b.bodies, exist_ok=True)
    b.make_body("single.json", "single")
    b.make_body("single.rpc.json", "-j", "single")
    for n in SIZES:
        b.make_body(f"body-{n}.json", n)
    b.make_body("body-10000.rpc.json", "-j", 10000)
    for n in (1, 8, 64):
        b.make_body(f"mb-{n}.json", "-b", n * 1024 * 1024)
    for kind, element in HOSTILE.items():
        b.make_body(f"hostile-{kind}.json", "-e", element, HOSTILE_COUNT)
    for name, ours, theirs in LIMIT_SHAPES:
        for suffix, element, j in ((".json", ours, ()), (".rpc.json", theirs, ("-j",))):
            if element is None:
                b.fit(f"limit-{name}{suffix}", lambda n, j=j: j + ("-c", n))
            else:
                b.fit(f"limit-{name}{suffix}", lambda n, e=element: ("-e", e, n))


def static_programs(b):
    """The archives' programs, where the library built archives, and the fully
    static ones of the musl build, where there is one."""
    found = [(p, os.path.join(b.bin, p)) for p in ("library-static", "library-archives")
             if os.access(os.path.join(b.bin, p), os.X_OK)]
    if b.musl:
        found += [(p, os.path.join(b.musl, "bin", p))
                  for p in ("library-musl-static", "floor-musl-static", "floor-musl-glib")]
    return found


def own(b, *labels):
    return [(p, os.path.join(b.bin, p)) for p in labels]


def run_single(b):
    static = static_programs(b)
    for mode in ("groups", "stock"):
        out = b.path("out", f"single-{mode}")
        lines = b.spawn(mode, b.rounds(1500, 300), 50, os.path.join(b.bodies, "single.json"), out,
                        "handwritten", own(b, "floor", "handwritten", "library", "library-runpath") + static)
        b.record("single", lines, mode=mode)
        b.same_answer(out, ["floor", "handwritten"] + [p for p, _ in static])


def peer_programs(b, body):
    """Each peer as its user runs it; libjson-rpc-cpp gets the JSON-RPC 2.0
    body beside BODY."""
    found = []
    for p in PEERS:
        if p == "python":
            found.append((p, f"/usr/bin/python3 {os.path.join(b.bin, 'device_api.py')}"))
        elif p == "jsonrpc-cpp":
            found.append((p, f"{os.path.join(b.bin, p)}<{body[:-len('.json')]}.rpc.json"))
        else:
            found.append((p, os.path.join(b.bin, p)))
    return found


def peers_check(b, out, rpc_body=None):
    """The peers answered what the library answered, as far as their
    protocols allow (bench/peers/same_answer.py); rpc_body for a batch of
    errors that libjson-rpc-cpp got in fewer, longer elements."""
    check = os.path.join(b.root, "bench", "peers", "same_answer.py")
    for p in PEERS:
        flag = ["--jsonrpc"] if p == "jsonrpc-cpp" else []
        extra = [rpc_body] if flag and rpc_body else []
        ours, theirs = os.path.join(out, "library.out"), os.path.join(out, f"{p}.out")
        if subprocess.run(["/usr/bin/python3", check] + flag + [ours, theirs] + extra).returncode:
            fail(f"{p} and the library answered differently in {out}")


def peer_pairs(b, table, mode, rounds, warmup, body, out, **keys):
    """Each peer (and the floor for one request) against the library in a
    paired run of its own: a peer that frees hundreds of MB in the same rounds
    makes the next program pay for getting that memory again (on a virtual
    machine that hands freed memory back to its host), which would charge one
    peer for another."""
    others = own(b, "floor") if keys.get("case") == "single" else []
    for label, program in others + peer_programs(b, body):
        lines = b.spawn(mode, rounds, warmup, body, out, "library", own(b, "library") + [(label, program)])
        b.record(table, lines, mode=mode, pair=label, **keys)


def run_peers(b):
    single = os.path.join(b.bodies, "single.json")
    for mode in ("groups", "stock"):
        out = b.path("out", f"peers-single-{mode}")
        peer_pairs(b, "peers", mode, b.rounds(300, 50), 5, single, out, case="single")
        b.same_answer(out, ["floor"])
        peers_check(b, out)
    batch = os.path.join(b.bodies, "body-10000.json")
    out = b.path("out", "peers-batch")
    peer_pairs(b, "peers", "groups", b.rounds(15, 2), 1, batch, out, case="batch")
    peers_check(b, out)
    for name, _, _ in LIMIT_SHAPES:
        body = os.path.join(b.bodies, f"limit-{name}.json")
        out = b.path("out", f"peers-limit-{name}")
        peer_pairs(b, "peers", "groups", b.rounds(9, 1), 1, body, out, case=name, limit=b.limit)
        peers_check(b, out, os.path.join(b.bodies, f"limit-{name}.rpc.json"))
        for p in ("library",) + PEERS:
            os.remove(os.path.join(out, f"{p}.out"))


def run_diagnostics(b):
    body = os.path.join(b.bodies, "single.json")
    d = b.path("diag")
    os.makedirs(d, exist_ok=True)
    cgi = ["env", "-i", "REQUEST_METHOD=POST", f"CONTENT_LENGTH={os.path.getsize(body)}",
           "PATH=/usr/bin:/bin"]
    for p, x in own(b, "floor", "handwritten", "library", "library-runpath") + static_programs(b):
        def tool(cmd, err, env=()):
            with open(body, "rb") as stdin, open(err, "w") as stderr:
                subprocess.run(b.in_ns("groups", cgi + list(env) + cmd + [x]), stdin=stdin,
                               stdout=subprocess.DEVNULL, stderr=stderr, check=True)

        tool(["valgrind", "--tool=callgrind", f"--callgrind-out-file={d}/cg.{p}"], f"{d}/cg.{p}.err")
        with open(f"{d}/cg.{p}.txt", "w") as f:
            subprocess.run(["callgrind_annotate", "--threshold=100", f"{d}/cg.{p}"], stdout=f,
                           stderr=subprocess.DEVNULL)
        # A static program has no loader to report: its files stay empty.
        tool([], f"{d}/ld.{p}", ["LD_DEBUG=statistics"])
        tool(["strace", "-c", "-f", "-o", f"{d}/st.{p}"], os.devnull)
        tool([], f"{d}/files.{p}", ["LD_DEBUG=files"])
        # tables.py reads the tools' reports.
        b.emit("diagnostics", label=p, callgrind=f"{d}/cg.{p}", ld=f"{d}/ld.{p}", strace=f"{d}/st.{p}",
               files=f"{d}/files.{p}")


def run_batch(b):
    for mode in ("groups", "stock"):
        for n in SIZES:
            rounds = b.rounds(200, 30) if n <= 100 else b.rounds(9, 2) if n == 10000 else b.rounds(3, 1)
            out = b.path("out", f"batch-{mode}-{n}")
            lines = b.spawn(mode, rounds, 1, os.path.join(b.bodies, f"body-{n}.json"), out, "handwritten",
                            own(b, "handwritten", "library"))
            b.record("batch", lines, mode=mode, elements=n)
            b.same_answer(out, ["handwritten"])


def run_hostile(b):
    for mode in ("stock", "groups"):
        for kind in ("bare", "versioned"):
            body = os.path.join(b.bodies, f"hostile-{kind}.json")
            out = b.path("out", f"hostile-{mode}-{kind}")
            lines = b.spawn(mode, b.rounds(5, 1), 0, body, out, "handwritten",
                            own(b, "handwritten", "library"))
            b.record("hostile", lines, mode=mode, kind=kind, bytes=os.path.getsize(body))
            b.same_answer(out, ["handwritten"])


def run_inproc(b):
    d = b.path("inproc")
    os.makedirs(d, exist_ok=True)
    for mode, program, name, reps in (("groups", "batch_bench", "groups", 3),
                                      ("stock", "batch_bench", "stock", 3),
                                      ("groups", "batch_bench_memnss", "memory", 5)):
        # Two repetitions at least: the medians are aggregates, which one does not report.
        cmd = [os.path.join(b.bin, program), b.bodies, f"--benchmark_min_time={b.rounds(0.2, 0.05)}",
               f"--benchmark_repetitions={b.rounds(reps, 2)}", "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true", f"--benchmark_out={d}/{name}.csv",
               "--benchmark_out_format=csv"]
        with open(f"{d}/{name}.txt", "w") as err:
            run(b.in_ns(mode, b.pinned(cmd)), stderr=err)
        b.emit("inproc", mode=name, csv=f"{d}/{name}.csv")


def memnss(b):
    # Lookups from memory (preloaded into both): the same peak, minutes less.
    return {"LD_PRELOAD": os.path.join(b.bin, "libmemnss.so")}


def run_memory(b):
    for n in (1, 8, 64):
        body = os.path.join(b.bodies, f"mb-{n}.json")
        out = b.path("out", f"memory-{n}")
        lines = b.spawn("groups", 1 if n > 1 else 3, 0, body, out, "handwritten",
                        own(b, "handwritten", "library"), env=memnss(b))
        with open(body, "rb") as f:
            elements = f.read().count(b"{")
        b.record("memory", lines, mib=n, bytes=os.path.getsize(body), elements=elements)
        b.same_answer(out, ["handwritten"])


def run_shapes(b):
    """Peak memory of the library and of json_loads alone (the body read the
    same way, then parsed: nothing else) for each shape, one process at a
    time."""
    for name, args, count in SHAPES:
        if count is None:
            body, count = b.fit(f"shape-{name}.json", args)
        else:
            body = b.make_body(f"shape-{name}.json", *args(count))
        out = b.path("out", f"shape-{name}")
        lines = b.spawn("groups", 1, 0, body, out, "library",
                        [("library", os.path.join(b.bin, "library")),
                         ("json_loads", os.path.join(b.bin, "json_loads_only"))], env=memnss(b))
        answer = os.path.join(out, "library.out")
        b.record("shapes", lines, shape=name, count=count, limit=b.limit, bytes=os.path.getsize(body),
                 answer=os.path.getsize(answer))
        os.remove(answer)


def run_sudo_hop(b):
    """One request through lighttpd, nginx + fcgiwrap and BusyBox httpd with a
    real-accounts launcher, with and without its hop, in interleaved rounds:
    the real-accounts test's measurement (tests/e2e/t_real_users.cc), built
    from this tree with the tests, in private namespaces with real accounts.
    qvcgi-runas against the server running the program itself; sudo against
    its launcher ending in the program instead of sudo. Not pinned: the
    servers and the client are several processes."""
    t = b.path("sudo-hop")
    log = t + ".log"
    run(["cmake", "-S", b.root, "-B", t, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQVCGI_TESTS=ON"], log=log)
    run(["cmake", "--build", t, f"-j{os.cpu_count()}", "--target", "t_real_users", "device_api.cgi",
         "qvcgi-runas"], log=log)
    rounds = b.rounds(200, 20)
    for via in ("runas", "sudo"):
        for server in ("lighttpd", "nginx", "busybox"):
            env = dict(os.environ, QVCGI_REAL_USERS_SERVER=server, QVCGI_REAL_USERS_VIA=via,
                       QVCGI_MEASURE=str(rounds))
            with open(log, "a") as err:
                text = output([os.path.join(t, "tests", "e2e", "t_real_users"),
                               "--gtest_filter=RealUsers.CostOfTheHop"], env=env, stderr=err)
            found = [line for line in text.splitlines() if line.startswith(f"{via} hop under ")]
            if not found:
                fail(f"no {via} hop measured under {server} (see {log})")
            # VIA hop under S: N interleaved rounds, median A ms with, B ms without, ratio R, ...
            w = found[0].replace(",", "").split()
            b.emit(f"{via}_hop", server=server, rounds=w[4], with_ms=w[8], without_ms=w[11], ratio=w[15])

# SPDX-License-Identifier: MIT
"""What every section of bench/run shares: the run's paths and settings, its
JSON lines, the private namespace the programs run in, and spawn_bench.

The namespace: a private /etc, a copy of the host's whose ld.so.cache also
lists the private prefix, so the loader finds the library the way it finds
one installed in its default path (no RUNPATH, no LD_LIBRARY_PATH, no failed
opens). In mode "groups" its /etc/group also has admin, operator and viewer,
the running user a member of viewer only, so all three groups are found and
read. Mode "stock" keeps the host's /etc/group (Debian: no admin, no viewer;
those fall through to every NSS module of /etc/nsswitch.conf). The host's
files stay untouched; bench/sh/in-ns enters it."""
import glob
import json
import os
import shutil
import subprocess
import sys


def fail(message):
    sys.exit(f"bench: {message}")


def run(cmd, log=None, **kw):
    """Runs cmd; with log, its output goes there and is shown if it fails."""
    if log is None:
        return subprocess.run(cmd, check=True, **kw)
    with open(log, "a") as f:
        done = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, **kw)
    if done.returncode != 0:
        with open(log) as f:
            sys.stderr.write(f.read())
        fail(f"{cmd[0]} failed (see {log})")
    return done


def output(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


class Bench:
    """The run: its directories, the CPU it measures on, and its results."""

    def __init__(self, root, build_dir, quick, cpu):
        self.root, self.dir, self.quick, self.cpu = root, build_dir, quick, cpu
        self.bin = os.path.join(build_dir, "bin")
        self.bodies = os.path.join(build_dir, "bodies")
        self.ns = os.path.join(build_dir, "ns")
        self.results = os.path.join(build_dir, "results.jsonl")
        self.libdir = self.musl = self.limit = None

    def rounds(self, full, quick):
        return quick if self.quick else full

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def emit(self, table, measured=None, **keys):
        """One JSON line: the table, then the keys, each value a string, then
        what was measured as it came."""
        line = {"table": table}
        line.update({k: str(v) for k, v in keys.items()})
        line.update(measured or {})
        with open(self.results, "a") as f:
            f.write(json.dumps(line) + "\n")

    def record(self, table, lines, **keys):
        """spawn_bench's lines, tagged with the table and the keys."""
        for r in lines:
            self.emit(table, r, **keys)

    def prepare_namespace(self):
        user = output(["id", "-un"]).strip()
        shutil.rmtree(self.ns, ignore_errors=True)
        os.makedirs(self.ns)
        for mode in ("stock", "groups"):
            etc = os.path.join(self.ns, f"etc-{mode}")
            run(["cp", "-a", "/etc", etc])
            lines = [self.libdir]
            for conf in sorted(glob.glob("/etc/ld.so.conf.d/*.conf")):
                with open(conf) as f:
                    lines += [line.rstrip("\n") for line in f if not line.lstrip().startswith("#")]
            with open(os.path.join(etc, "ld.so.conf"), "w") as f:
                f.write("\n".join(lines) + "\n")
            shutil.rmtree(os.path.join(etc, "ld.so.conf.d"), ignore_errors=True)
            # -X: leave the links in the system's directories alone.
            run(["ldconfig", "-X", "-C", os.path.join(etc, "ld.so.cache"), "-f",
                 os.path.join(etc, "ld.so.conf")])
        with open("/etc/group") as f:
            kept = [line for line in f if line.split(":")[0] not in ("admin", "operator", "viewer")]
        with open(os.path.join(self.ns, "etc-groups", "group"), "w") as f:
            f.write("".join(kept) + "admin:x:4900:qv-nobody\noperator:x:4901:qv-nobody\n"
                    f"viewer:x:4902:qv-nobody,{user}\n")

    def in_ns(self, mode, cmd):
        """cmd to run in a fresh private namespace of that mode."""
        return [os.path.join(self.root, "bench", "sh", "in-ns"), self.ns, mode] + list(cmd)

    def pinned(self, cmd):
        """cmd on the run's one CPU, as spawn_bench -c pins its programs."""
        return ["taskset", "-c", str(self.cpu)] + list(cmd)

    def spawn(self, mode, rounds, warmup, body, out, ref, programs, env=None):
        """spawn_bench's interleaved rounds of PROGRAMS ((label, command)
        pairs) on BODY, pinned to the run's CPU, in the namespace of MODE (None:
        the host's /etc); its JSON objects."""
        os.makedirs(out, exist_ok=True)
        cmd = [os.path.join(self.bin, "spawn_bench"), "-c", str(self.cpu), "-n", str(rounds),
               "-w", str(warmup), "-r", ref, "-o", out, body]
        cmd += [f"{label}={program}" for label, program in programs]
        lines = output(self.in_ns(mode, cmd) if mode else cmd, env=dict(os.environ, **(env or {})))
        return [json.loads(line) for line in lines.splitlines() if line.strip()]

    def same_answer(self, out, labels, reference="library"):
        """Each of labels answered as the reference did, byte for byte."""
        with open(os.path.join(out, f"{reference}.out"), "rb") as f:
            want = f.read()
        for label in labels:
            with open(os.path.join(out, f"{label}.out"), "rb") as f:
                if f.read() != want:
                    fail(f"{label} and {reference} answered differently in {out}")

    def make_body(self, name, *args):
        """A body made by make_body ARGS, as bodies/NAME; its path."""
        path = os.path.join(self.bodies, name)
        with open(path, "wb") as f:
            run([os.path.join(self.bin, "make_body")] + [str(a) for a in args], stdout=f)
        return path

    def fit(self, name, args):
        """A body of args(n) with the largest n whose size is within the body
        limit, as bodies/NAME; (path, n). Every shape grows by the same bytes
        per element, so two sizes give n."""
        sizes = [os.path.getsize(self.make_body(name, *args(n))) for n in (1, 2)]
        n = 1 + (self.limit - sizes[0]) // (sizes[1] - sizes[0])
        path = self.make_body(name, *args(n))
        if os.path.getsize(path) > self.limit:
            fail(f"{name}: {os.path.getsize(path)} bytes, over the body limit")
        return path, n

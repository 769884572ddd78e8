# SPDX-License-Identifier: MIT
"""The "web" section of bench/run: lighttpd started by qvcgi-serve, as the
end-to-end tests and tools/run-example start it, with bench's own
configuration, inside the private namespace of mode "groups"; wrk on
127.0.0.1 against it. Neither is pinned: wrk's connections and the server's
processes share the machine as they would in use."""
import os
import re
import subprocess
import threading

from common import fail, output, run

# Where the build below puts qvcgi-serve.
SERVE = os.path.join("serve", "qvcgi-serve")


class Server:
    """lighttpd serving each (label, program) as /LABEL.cgi, logs in D; its
    standard input open: qvcgi-serve stops the server when that ends."""

    def __init__(self, b, d, programs):
        serve = b.path("serve")
        log = os.path.join(d, "serve-build.log")
        run(["cmake", "-S", b.root, "-B", serve, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQVCGI_TESTS=OFF",
             "-DQVCGI_DEMO_SERVERS=ON"], log=log)
        run(["cmake", "--build", serve, f"-j{os.cpu_count()}", "--target", "qvcgi-serve"], log=log)
        cmd = [os.path.join(serve, SERVE), "--server", "lighttpd", "--stdin", "--conf",
               os.path.join(b.root, "bench", "web", "lighttpd.conf.in")]
        for label, program in programs:
            cmd += ["--program", f"{label}.cgi={program}"]
        self.stderr = os.path.join(d, "stderr.log")
        with open(self.stderr, "w") as err:
            self.process = subprocess.Popen(cmd + ["--"] + b.in_ns("groups", []), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=err, text=True)
        self.url = word = None
        # A server that does not come up in a minute is stopped, and its output ends.
        watchdog = threading.Timer(60, self.process.kill)
        watchdog.start()
        for line in self.process.stdout:
            word, _, rest = line.strip().partition(" ")
            if word == "url":
                self.url = rest
            if word == "ready":
                break
        watchdog.cancel()
        if not self.url or word != "ready":
            self.stop()
            with open(self.stderr) as f:
                fail("lighttpd did not come up:\n" + f.read())
        version = re.search(r"lighttpd/(\S+)", output(["lighttpd", "-v"]))
        self.name = f"lighttpd {version.group(1) if version else '?'} + mod_cgi"

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait(30)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def run_web(b):
    w = b.path("web")
    os.makedirs(w, exist_ok=True)
    secs, rounds = b.rounds(2, 1), b.rounds(4, 1)
    labels = ("floor", "handwritten", "library")
    with Server(b, w, [(p, os.path.join(b.bin, p)) for p in labels]) as server:
        for r in range(1, rounds + 1):
            for c in (1, 8):
                for p in labels:
                    text = output(["wrk", f"-t{min(c, 4)}", f"-c{c}", f"-d{secs}s", "-s",
                                   os.path.join(b.root, "bench", "web", "post.lua"), f"{server.url}/{p}.cgi"],
                                  env=dict(os.environ, BENCH_BODY=os.path.join(b.bodies, "single.json")))
                    with open(os.path.join(w, f"wrk-{p}-{c}-{r}.txt"), "w") as f:
                        f.write(text)
                    if re.search("Non-2xx|Socket errors", text):
                        fail(f"errors from {p}.cgi under wrk, see {w}")
                    rps = re.search(r"^Requests/sec: *(\S+)", text, re.M).group(1)
                    b.emit("web", label=p, connections=c, round=r, seconds=secs, server=server.name, rps=rps)

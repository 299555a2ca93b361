#!/usr/bin/env python3
"""Start-up time and idle memory of pravel's window beside a bare WebKitGTK window.

Run on a display, e.g.  tools/with-x.sh -- bench/shell_startup.py build/linux-release
pravel reports its page load through its test hooks, which product builds leave out: configure the
measured build with them, e.g.  cmake --preset linux-release -DPRAVEL_TEST_HOOKS=ON
Prints: start -> page load finished (median of N), and the idle RSS of the whole process tree
(pravel or the bare window plus WebKit's web and network processes), with WebKit's DMA-BUF
renderer on and off. The machine is shared: compare the ratios, not the absolute numbers.
pravel starts with an empty library, or with LIBRARY=file.json as its stored library.
"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proctree import stop, tree_kb, wait_for  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux-release"
runs = int(os.environ.get("RUNS", "5"))
idle = float(os.environ.get("IDLE_SECONDS", "4"))
library = os.environ.get("LIBRARY")
pravel = os.path.join(build, "src", "pravel")
bare = os.path.join(build, "bench", "bare_webview")


def breakdown(name, parts):
    # BREAKDOWN=1 prints each process's share (MB), to see where a difference comes from.
    if os.environ.get("BREAKDOWN"):
        print(name, " ".join(f"{k} {v / 1024:.1f}" for k, v in sorted(parts.items())), file=sys.stderr)


def idle_rss(name, proc):
    # The tree's RSS after the idle time, then the process is stopped.
    time.sleep(idle)
    parts = {}
    rss = tree_kb(proc.pid, "status", "VmRSS:", parts)
    breakdown(name, parts)
    stop(proc)
    return rss


def run_pravel(env):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        report = os.path.join(tmp, "report")
        if library:
            folder = os.path.join(tmp, "data", "com.velmar.desktop")
            os.makedirs(folder)
            shutil.copy(library, os.path.join(folder, "library.json"))
        env = dict(env, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   PRAVEL_TEST_REPORT=report)
        start = time.time() * 1000
        proc = subprocess.Popen([pravel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def loaded():
            try:
                with open(report) as f:
                    for line in f:
                        entry = json.loads(line)
                        if entry.get("event") == "load-finished":
                            return entry["epochMs"]
            except (OSError, ValueError):
                return None
        try:
            done = wait_for(loaded, 30)
        except RuntimeError:
            stop(proc)
            sys.exit(f"{pravel} reported no page load: was it built with -DPRAVEL_TEST_HOOKS=ON?")
        return done - start, idle_rss("pravel", proc)


def run_bare(env):
    start = time.time() * 1000
    proc = subprocess.Popen([bare], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().split()
    done = int(line[1])
    return done - start, idle_rss("bare", proc)


for dmabuf in (True, False):
    env = dict(os.environ)
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    if not dmabuf:
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    results = {}
    for name, fn in (("pravel", run_pravel), ("bare", run_bare)):
        samples = [fn(env) for _ in range(runs)]
        results[name] = (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples))
    label = "DMA-BUF renderer on " if dmabuf else "DMA-BUF renderer off"
    p, b = results["pravel"], results["bare"]
    print(f"{label}: start->load  pravel {p[0]:.0f} ms  bare {b[0]:.0f} ms  ratio {p[0] / b[0]:.2f}")
    print(f"{label}: idle RSS     pravel {p[1] / 1024:.1f} MB  bare {b[1] / 1024:.1f} MB  "
          f"difference {(p[1] - b[1]) / 1024:+.1f} MB  ratio {p[1] / b[1]:.2f}")

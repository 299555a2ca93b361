#!/usr/bin/env python3
"""Memory of a hidden pravel whose page was let go, and the time "Show Pravel" takes from there.

Run on a display, e.g.  tools/with-x.sh -- bench/page_release.py build/linux-release
pravel reports its page through its test hooks, which product builds leave out: configure the
measured build with them, e.g.  cmake --preset linux-release -DPRAVEL_TEST_HOOKS=ON

Prints, as medians of RUNS runs in this one run of the script:
- the PSS of the whole process tree (sum of /proc/PID/smaps_rollup over pravel and its
  descendants: WebKit's web and network processes while they live) of pravel started hidden and
  left IDLE_SECONDS: with its page let go (after a one-second delay), with its page kept, and of
  the bare WebKitGTK window (bench/bare_webview) as the baseline;
- from the let-go state, a second start of pravel (which asks the running copy to show itself, as
  "Show Pravel" does) -> the library window shown by the new page, beside a cold start of pravel
  -> the library window shown, and the bare window's start -> page loaded.
With MAPS=N it also prints the N largest mappings of each measured hidden pravel (by PSS).
The machine is shared: compare the ratios, not the absolute numbers.
"""
import json, os, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proctree import name_of, stop, tree, tree_kb, wait_for  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux-release"
runs = int(os.environ.get("RUNS", "5"))
idle = float(os.environ.get("IDLE_SECONDS", "6"))
pravel = os.path.join(build, "src", "pravel")
bare = os.path.join(build, "bench", "bare_webview")

# Runs at every page load: reports when the library window shows.
PROBE = """
for (;;) {
  if (document.querySelector('.view-heading')) return JSON.stringify({ resumed: !!window.__PRAVEL_IPC__.resumed });
  await new Promise((r) => setTimeout(r, 5));
}
"""


def tree_pss_kb(root):
    parts = {}
    total = tree_kb(root, "smaps_rollup", "Pss:", parts)
    if os.environ.get("BREAKDOWN"):
        print(root, " ".join(f"{k} {v / 1024:.1f}" for k, v in sorted(parts.items())), file=sys.stderr)
    return total


def mappings_kb(pid):
    """PSS and swap-free private dirty kB per mapped file (or [heap], [anon], ...) of one process."""
    found, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and not head[0].endswith(":"):
                name = head[5] if len(head) > 5 else "[anon]"
            elif head[0] in ("Pss:", "Private_Dirty:"):
                entry = found.setdefault(name, [0, 0])
                entry[0 if head[0] == "Pss:" else 1] += int(head[1])
    return found


def print_mappings(pid, count):
    rows = sorted(mappings_kb(pid).items(), key=lambda item: -item[1][0])
    total = sum(v[0] for _, v in rows)
    print(f"pid {pid} PSS {total / 1024:.1f} MB; largest mappings (PSS MB, private dirty MB):", file=sys.stderr)
    for name, (pss, dirty) in rows[:count]:
        print(f"  {pss / 1024:7.1f} {dirty / 1024:7.1f}  {name}", file=sys.stderr)


def has_webkit(root):
    return any(name_of(pid).startswith("WebKit") for pid in tree(root) if pid != root)


def events(report, name):
    found = []
    try:
        with open(report) as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if entry.get("event") == name:
                    found.append(entry)
    except OSError:
        pass
    return found


class Pravel:
    def __init__(self, tmp, release_seconds, hidden=True):
        data = os.path.join(tmp, "data", "com.velmar.desktop")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"releaseHiddenAfterSeconds": release_seconds}, f)
        with open(os.path.join(tmp, "probe.js"), "w") as f:
            f.write(PROBE)
        self.report = os.path.join(tmp, "report")
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"),
                        XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                        PRAVEL_TEST_REPORT=self.report, PRAVEL_TEST_PROBE=os.path.join(tmp, "probe.js"))
        self.start = time.time() * 1000
        self.proc = subprocess.Popen([pravel] + (["--hidden"] if hidden else []), env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def shown_at(self, count=1):
        try:
            probes = wait_for(lambda: len(events(self.report, "probe")) >= count and events(self.report, "probe"))
        except RuntimeError:
            stop(self.proc)
            sys.exit(f"{pravel} reported no library window: was it built with -DPRAVEL_TEST_HOOKS=ON?")
        return probes[count - 1]["epochMs"]


def hidden_pss(release_seconds):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        app = Pravel(tmp, release_seconds)
        app.shown_at()
        if release_seconds is not None:
            wait_for(lambda: events(app.report, "page-released"))
            wait_for(lambda: not has_webkit(app.proc.pid))
        time.sleep(idle)
        pss = tree_pss_kb(app.proc.pid)
        if os.environ.get("MAPS"):
            print_mappings(app.proc.pid, int(os.environ["MAPS"]))
        stop(app.proc)
        return pss


def show_after_release():
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        app = Pravel(tmp, 1)
        app.shown_at()
        wait_for(lambda: events(app.report, "page-released"))
        wait_for(lambda: not has_webkit(app.proc.pid))
        time.sleep(1)
        asked = time.time() * 1000
        second = subprocess.run([pravel], env=app.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if second.returncode != 0:
            sys.exit("the second start did not hand over")
        shown = app.shown_at(2)
        stop(app.proc)
        return shown - asked


def cold_start():
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        app = Pravel(tmp, None, hidden=False)
        shown = app.shown_at()
        stop(app.proc)
        return shown - app.start


def bare_window():
    start = time.time() * 1000
    proc = subprocess.Popen([bare], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    loaded = int(proc.stdout.readline().split()[1])
    time.sleep(idle)
    pss = tree_pss_kb(proc.pid)
    stop(proc)
    return loaded - start, pss


def median(fn):
    return statistics.median(fn() for _ in range(runs))


released = median(lambda: hidden_pss(1))
kept = median(lambda: hidden_pss(None))
bare_runs = [bare_window() for _ in range(runs)]
bare_load = statistics.median(r[0] for r in bare_runs)
bare_pss = statistics.median(r[1] for r in bare_runs)
show = median(show_after_release)
cold = median(cold_start)

mb = lambda kb: kb / 1024
print(f"hidden, tree PSS   released {mb(released):.1f} MB  kept {mb(kept):.1f} MB  bare window {mb(bare_pss):.1f} MB  "
      f"released/bare {released / bare_pss:.2f}  released/kept {released / kept:.2f}")
print(f"show -> library    from released {show:.0f} ms  cold start {cold:.0f} ms  bare window load {bare_load:.0f} ms  "
      f"released/cold {show / cold:.2f}")

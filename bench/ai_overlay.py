#!/usr/bin/env python3
"""The key that completes an AI shortcut -> the overlay drawn with the screen's picture, in the
real pravel, with its page alive and with its page let go while hidden.

Run on a 4K display, e.g.
  tools/with-x.sh --screen 3840x2160x24 -- bench/ai_overlay.py build/linux-release [RUNS]
Each run is the desktop tests AiHelpDesktop.* (a person's key presses on the Xvfb keyboard into a
GTK text client; the figure is taken by the page once the picture is loaded, decoded and a frame
drawn with it): one with the page alive and its shortcuts registered, one with the page let go a
second after the window hid, which must come back first. Prints both medians, where the time went
(picture loaded, decoded) and the ratio released/alive, the alive page being the baseline of the
same run; and the process tree's memory once that page has been let go again after the capture. The machine is shared: compare the ratio, not the milliseconds.
"""
import os, re, statistics, subprocess, sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux-release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
# The desktop tests drive the pravel of `build` (PRAVEL=...); a build without them borrows
# linux-debug's.
tests = os.path.join(build, "tests", "pravel_desktop_tests")
if not os.path.exists(tests):
    tests = os.path.join("build", "linux-debug", "tests", "pravel_desktop_tests")
figure = re.compile(r"\[ figure \] (\d+)x(\d+): key -> overlay drawn with the picture( from a released page)?: (-?\d+) ms\n"
                    r"\[ figure \] key -> loaded (-?\d+) ms, -> decoded (-?\d+) ms")

resting = re.compile(r"hidden and released after an AI capture: ([\d.]+) MB PSS")

env = dict(os.environ, PRAVEL=os.path.join(build, "src", "pravel"), PRAVELCTL=os.path.join(build, "src", "pravelctl"))
figures = {"alive": [], "released": []}
rest_mb = []
size = None
for i in range(runs):
    out = subprocess.run([tests, "--gtest_filter=AiHelpDesktop.*"], env=env, capture_output=True, text=True)
    found = figure.findall(out.stdout)
    if out.returncode != 0 or len(found) != 2:
        sys.exit(f"the desktop tests failed:\n{out.stdout[-3000:]}\n{out.stderr[-2000:]}")
    rest_mb += [float(m) for m in resting.findall(out.stdout)]
    for w, h, released, ms, loaded, decoded in found:
        size = f"{w}x{h}"
        figures["released" if released else "alive"].append((int(ms), int(loaded), int(decoded)))
    print(f"run {i + 1}: " + "  ".join(f"{k} {v[-1][0]} ms (loaded {v[-1][1]}, decoded {v[-1][2]})" for k, v in figures.items()),
          file=sys.stderr, flush=True)


def median(kind, k):
    return statistics.median(f[k] for f in figures[kind])


alive, released = median("alive", 0), median("released", 0)
print(f"{size} key -> overlay drawn with the picture, median of {runs}: page alive {alive:.0f} ms (goal 200)  "
      f"from a released page {released:.0f} ms (goal 1200)  released/alive {released / alive:.2f}")
for kind in figures:
    print(f"  {kind}: picture loaded {median(kind, 1):.0f} ms, decoded {median(kind, 2):.0f} ms after the key")
if rest_mb:
    print(f"hidden and released again after the AI capture: tree {statistics.median(rest_mb):.1f} MB PSS (median)")

#!/usr/bin/env bash
# Typing speed on X11: 1 KB of mixed text typed into a GTK text view by our injector, beside
# `xdotool type` (its default 12 ms between keys, and no delay) in the same run, on a private Xvfb
# with a window manager. Prints characters per second and the ratios.
#   bench/typing_speed.sh [PRESET]      (default linux-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-linux-release}
cd "$root"
[[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target typing_bench -- -j2
exec tools/with-x.sh -- "build/$preset/bench/typing_bench"

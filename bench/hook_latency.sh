#!/usr/bin/env bash
# The Windows keyboard hook under Wine at 1920x1080 (tools/with-x.sh's screen): time spent inside
# the hook procedure while an AI shortcut fires, beside the time from the key to the screenshot
# being ready, in the same run.
#   bench/hook_latency.sh [COUNT]      (default 100 shortcuts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100}
cd "$root"
[[ -f build/windows-x64/CMakeCache.txt ]] || cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 --target pravel_hook_bench -j2
exec tools/wine-session.sh build/wine-prefix -- bash bench/win32/hook_bench.sh \
  "$root/tools/wine-exec.sh" "$root/build/windows-x64/bench/win32/pravel_hook_bench.exe" "$count"

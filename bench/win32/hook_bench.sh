#!/usr/bin/env bash
# Drives hook_bench.exe under Wine: focuses its window and types "xqj" through xdotool (keys
# that reach Wine as hardware input) COUNT times, then prints the program's figures. Needs
# DISPLAY and WINEPREFIX (tools/wine-session.sh).
#   hook_bench.sh WINE_EXEC BENCH_EXE COUNT
set -uo pipefail
wine_exec=$1
bench=$2
count=$3
out=$(mktemp)
"$wine_exec" "$bench" "$count" >"$out" 2>&1 &
pid=$!
window=
for _ in $(seq 1 300); do
  window=$(xdotool search --name '^Pravel hook bench$' 2>/dev/null | head -n1)
  [[ -n $window ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "hook_bench: the window did not appear" >&2
  cat "$out" >&2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$out"
  exit 1
fi
xdotool windowfocus --sync "$window"
sleep 0.5
for _ in $(seq 1 "$count"); do
  xdotool type --delay 40 xqj
  sleep 0.3
done
wait "$pid"
status=$?
cat "$out"
rm -f "$out"
exit $status

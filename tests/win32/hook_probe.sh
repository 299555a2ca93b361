#!/usr/bin/env bash
# Drives hook_probe.exe under Wine: focuses its window and types "xsig" through xdotool, whose
# keys reach Wine as hardware input, then "xsigyz" as fast as xdotool goes. Needs DISPLAY and
# WINEPREFIX (tools/wine-session.sh).
#   hook_probe.sh WINE_EXEC PROBE_EXE [PROBE_ARGUMENT]
set -uo pipefail
wine_exec=$1
probe=$2
probe_args=("${@:3}")
out=$(mktemp)
"$wine_exec" "$probe" "${probe_args[@]}" >"$out" 2>&1 &
pid=$!
window=
for _ in $(seq 1 600); do
  window=$(xdotool search --name '^Pravel hook probe$' 2>/dev/null | head -n1)
  [[ -n $window ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "hook_probe: the window did not appear" >&2
  cat "$out" >&2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$out"
  exit 1
fi
xdotool windowfocus --sync "$window"
sleep 0.5
xdotool type --delay 60 xsig
sleep 0.5
xdotool type --delay 1 xsigyz
wait "$pid"
status=$?
cat "$out"
rm -f "$out"
exit $status

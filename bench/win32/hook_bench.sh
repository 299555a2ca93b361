#!/usr/bin/env bash
# Drives hook_bench.exe under Wine: focuses its window and types "xqj" through xdotool (keys
# that reach Wine as hardware input) COUNT times, then prints the program's figures. Needs
# DISPLAY and WINEPREFIX (tools/wine-session.sh).
#   hook_bench.sh WINE_EXEC BENCH_EXE COUNT
set -uo pipefail
source "$(dirname "$0")/../../tools/wine-window.sh"
count=$3
start_focused 'Pravel hook bench' 300 "$@" || exit 1
for _ in $(seq 1 "$count"); do
  xdotool type --delay 40 xqj
  sleep 0.3
done
finish_program

#!/usr/bin/env bash
# Drives hook_probe.exe under Wine: focuses its window and types "xsig" through xdotool, whose
# keys reach Wine as hardware input, then "xsigyz" as fast as xdotool goes. Needs DISPLAY and
# WINEPREFIX (tools/wine-session.sh).
#   hook_probe.sh WINE_EXEC PROBE_EXE [PROBE_ARGUMENT]
set -uo pipefail
source "$(dirname "$0")/../../tools/wine-window.sh"
start_focused 'Pravel hook probe' 600 "$@" || exit 1
xdotool type --delay 60 xsig
sleep 0.5
xdotool type --delay 1 xsigyz
finish_program

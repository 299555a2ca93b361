#!/usr/bin/env bash
# Runs a Windows test program under Wine and lends it a keyboard from outside Wine: keys typed by
# xdotool reach Wine as hardware input, which a low-level hook sees (keys sent with SendInput are
# marked injected). The program appends xdotool argument lines to the file named by
# PRAVEL_TEST_KEYBOARD; each line is run once, in order, and its exit status appended to the same
# name + ".done". Needs DISPLAY and WINEPREFIX (tools/wine-session.sh).
#   keyboard_driver.sh WINE_EXEC PROGRAM [ARGS...]
set -uo pipefail
wine_exec=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
: >"$dir/requests"
: >"$dir/requests.done"
export PRAVEL_TEST_KEYBOARD="Z:${dir//\//\\}\\requests"
"$wine_exec" "$@" &
pid=$!
handled=0
while kill -0 "$pid" 2>/dev/null; do
  total=$(wc -l <"$dir/requests")
  while ((handled < total)); do
    handled=$((handled + 1))
    read -ra args < <(sed -n "${handled}p" "$dir/requests")
    xdotool "${args[@]}" >/dev/null 2>&1
    echo $? >>"$dir/requests.done"
  done
  sleep 0.05
done
wait "$pid"

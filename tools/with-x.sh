#!/usr/bin/env bash
# Runs a command on a private X server: Xvfb (display number chosen by Xvfb itself), openbox as
# window manager (full screen and keep-above need one) and a private D-Bus session bus.
# Stops what it started, by PID, and exits with the command's status.
#   tools/with-x.sh [--no-wm] [--screen WxHxD] -- command ...
set -uo pipefail
wm=1
screen=1920x1080x24
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-wm) wm=0; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--no-wm] [--screen WxHxD] -- command ..." >&2; exit 2; }

tmp=$(mktemp -d)
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp +extension XInputExtension +extension XTEST \
  +extension MIT-SHM >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 200); do
  [[ -s $tmp/displayfd ]] && break
  sleep 0.05
done
display=$(head -n1 "$tmp/displayfd" 2>/dev/null)
if [[ -z $display ]]; then
  echo "with-x: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
export DISPLAY=":$display"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11

wm_pid=""
if ((wm)); then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  sleep 0.3
fi

cleanup() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The session bus's own complaints (as root it cannot raise its descriptor limit) go to a log,
# not into the test output.
export PRAVEL_DBUS_LOG=$tmp/dbus.log
dbus-run-session --dbus-daemon="$(cd "$(dirname "$0")" && pwd)/quiet-dbus-daemon.sh" -- "$@"

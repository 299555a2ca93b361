# Sourced by scripts that type into a Windows test program from outside Wine (xdotool's keys reach
# Wine as hardware input). Needs DISPLAY and WINEPREFIX (tools/wine-session.sh).
#   start_focused TITLE TRIES WINE_EXEC PROGRAM [ARGS...]
#       starts PROGRAM, waits up to TRIES tenths of a second for its window titled TITLE and gives
#       it the focus; fails (with the program's output) when the window does not appear.
#   finish_program
#       waits for the program, prints its output and returns its exit status.
wine_window_out=
wine_window_pid=

start_focused() {
  local title=$1 tries=$2
  shift 2
  wine_window_out=$(mktemp)
  "$@" >"$wine_window_out" 2>&1 &
  wine_window_pid=$!
  local window=
  for _ in $(seq 1 "$tries"); do
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n1)
    [[ -n $window ]] && break
    kill -0 "$wine_window_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $window ]]; then
    echo "$(basename "$0"): the window \"$title\" did not appear" >&2
    cat "$wine_window_out" >&2
    kill "$wine_window_pid" 2>/dev/null
    wait "$wine_window_pid" 2>/dev/null
    rm -f "$wine_window_out"
    return 1
  fi
  xdotool windowfocus --sync "$window"
  sleep 0.5
}

finish_program() {
  local status
  wait "$wine_window_pid"
  status=$?
  cat "$wine_window_out"
  rm -f "$wine_window_out"
  return $status
}

#!/usr/bin/env bash
# Runs a command inside a Wine session: Xvfb without a window manager, a Wine prefix inside the
# build tree (created on first use), and wineserver stopped at the end.
#   tools/wine-session.sh PREFIX_DIR -- command ...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
[[ ${1:-} == -- ]] && shift
mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
inner() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  "$@"
  status=$?
  wineserver -k 2>/dev/null
  return $status
}
export -f inner
"$here/with-x.sh" --no-wm -- bash -c 'inner "$@"' inner "$@"

#!/usr/bin/env bash
# Emulator for the cross build's tests: runs a Windows program under Wine with the project's
# settings. Expects DISPLAY and WINEPREFIX from tools/wine-session.sh.
set -uo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64
exec wine "$@"

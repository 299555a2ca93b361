#!/usr/bin/env bash
# The installer's check for the WebView2 Runtime, under Wine (run inside tools/wine-session.sh):
# the runtime's per-machine and per-user keys, with a version, without one, and with "0.0.0.0".
#   webview2_check_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=$1
build=$2
work=$build/installer-test
mkdir -p "$work"
probe=$work/webview2-probe.exe
if ! log=$(makensis -V2 -WX -DPACKAGING="$root/packaging/windows" -DOUTFILE="$probe" \
  "$root/tests/installer/webview2_probe.nsi" 2>&1); then
  echo "$log"
  exit 1
fi

client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
machine="HKLM\\SOFTWARE\\WOW6432Node\\$client"
user="HKCU\\Software\\$client"
# A version left behind would make the real loader look for a runtime in later tests.
clean_up() {
  wine reg delete "$machine" /f >/dev/null 2>&1
  wine reg delete "$user" /f >/dev/null 2>&1
}
clean_up
trap clean_up EXIT

# KEY VALUE: "-" makes the key without pv, "empty" an empty pv.
set_pv() {
  wine reg add "$1" /f >/dev/null 2>&1
  case $2 in
  -) ;;
  empty) wine reg add "$1" /v pv /d "" /f >/dev/null 2>&1 ;;
  *) wine reg add "$1" /v pv /d "$2" /f >/dev/null 2>&1 ;;
  esac
}

failures=0
# per-machine pv | per-user pv | runtime found (an empty column: no key)
cases=(
  "||0"
  "-|-|0"
  "empty|empty|0"
  "0.0.0.0|0.0.0.0|0"
  "131.0.2903.86||1"
  "|131.0.2903.86|1"
  "0.0.0.0|131.0.2903.86|1"
  "131.0.2903.86|0.0.0.0|1"
)
for row in "${cases[@]}"; do
  IFS='|' read -r machine_pv user_pv want <<<"$row"
  clean_up
  [[ -z $machine_pv ]] || set_pv "$machine" "$machine_pv"
  [[ -z $user_pv ]] || set_pv "$user" "$user_pv"
  wine "$probe" >/dev/null 2>&1
  got=$?
  if [[ $got == "$want" ]]; then
    echo "ok: machine '$machine_pv', user '$user_pv': $want"
  else
    echo "FAILED: machine '$machine_pv', user '$user_pv': found $got, want $want"
    failures=$((failures + 1))
  fi
done
((failures == 0))

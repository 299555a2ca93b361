#!/usr/bin/env bash
# The installer as a user meets it, under Wine (run inside tools/wine-session.sh):
#   1. a silent install puts the programs, the loader beside pravel.exe, the Start-menu shortcut,
#      the sign-in Run value and the "Apps & features" entry in place;
#   2. a silent uninstall removes all of it and leaves the user's data folder alone;
#   3. installing over an older version, while it runs, quits it, replaces the program files,
#      updates the entry's version and keeps the data; so does uninstalling while Pravel runs;
#   4. an upgrade keeps "Start at sign-in" off when the user turned it off;
#   5. Setup that cannot write its folder installs nothing, exits non-zero and says why.
# Setup and the uninstaller exit with 0 whenever they succeed.
#   installer_test.sh SOURCE_DIR BUILD_DIR VERSION
# BUILD_DIR is the windows-x64-product tree: what the installer ships.
set -uo pipefail
root=$1
build=$2
version=$3
older=0.9.0
work=$build/installer-test
failures=0
# No menu entries or icons for the host desktop from the Start-menu shortcut.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe=d"

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pravel'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# One registry value as text, empty when it is absent.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
unix_folder() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }

# Installers exit when they are done; the uninstaller copies itself to the temporary folder and
# runs from there, so wait (a minute at most) until it has removed the entry, its last step.
# Both give the program's exit code; Setup's standard error is kept in $setup_errors.
setup_errors=$work/setup-errors.txt
run_setup() { wine "$@" >/dev/null 2>"$setup_errors"; }
run_uninstaller() {
  wine "$1" /S >/dev/null 2>&1
  local status=$?
  for _ in $(seq 120); do
    wine reg query "$uninstall_key" >/dev/null 2>&1 || break
    sleep 0.5
  done
  sleep 1
  return $status
}
# Runs a setup or uninstaller and checks that it exited with 0.
succeeds() {
  local what=$1
  shift
  "$@"
  local status=$?
  check "$what exits with 0 (got $status)" test "$status" -eq 0
}

mkdir -p "$work"
for program in pravel.exe pravelctl.exe; do
  [[ -s $build/src/$program ]] || {
    echo "FAILED: no $build/src/$program (build the windows-x64-product preset first)"
    exit 1
  }
done
echo "building the installers"
setup=$("$root/tools/make-installer.sh" "$build" "$version" "$work") || exit 1
old_setup=$("$root/tools/make-installer.sh" "$build" "$older" "$work") || exit 1

local_app_data=$(unix_folder LOCALAPPDATA)
app_data=$(unix_folder APPDATA)
if [[ -z $local_app_data || -z $app_data ]]; then
  echo "FAILED: no LOCALAPPDATA or APPDATA in the Wine prefix"
  exit 1
fi
instdir=$local_app_data/Programs/Pravel
shortcut="$app_data/Microsoft/Windows/Start Menu/Programs/Pravel.lnk"
data=$app_data/com.velmar.desktop

# Leaves the prefix as it was (a Run value left behind would start Pravel in later sessions).
clean_up() {
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1
  wine reg delete "$run_key" /v Pravel /f >/dev/null 2>&1
  rm -rf "$instdir" "$shortcut" "$data"
}
clean_up
trap clean_up EXIT

# The user's data, which no installer or uninstaller may touch.
mkdir -p "$data"
echo '{"snippets":["kept"]}' >"$data/library.json"
data_kept() { [[ $(cat "$data/library.json" 2>/dev/null) == '{"snippets":["kept"]}' ]]; }

# installed VERSION [on|off]: the second word is the expected "Start at sign-in" (on by default).
installed() {
  local want_version=$1 sign_in=${2:-on}
  check "pravel.exe installed" cmp -s "$instdir/pravel.exe" "$build/src/pravel.exe"
  check "pravelctl.exe installed" cmp -s "$instdir/pravelctl.exe" "$build/src/pravelctl.exe"
  check "WebView2Loader.dll beside pravel.exe" cmp -s "$instdir/WebView2Loader.dll" \
    "$build/src/WebView2Loader.dll"
  check "licence notices installed" test -s "$instdir/licenses/WebView2Loader-LICENSE.txt" -a \
    -s "$instdir/licenses/Pravel.txt" -a -s "$instdir/licenses/zlib.txt" -a \
    -s "$instdir/licenses/nlohmann-json.txt"
  check "uninstaller installed" test -s "$instdir/uninstall.exe"
  check "the installed pravel.exe has no test hooks" \
    bash -c "! grep -q PRAVEL_TEST_REPORT '$instdir/pravel.exe'"
  check "Start-menu shortcut" test -s "$shortcut"
  local windir
  windir=$(winepath -w "$instdir" 2>/dev/null)
  if [[ $sign_in == on ]]; then
    check "Run value starts pravel.exe hidden at sign-in" \
      test "$(reg_value "$run_key" Pravel)" == "\"$windir\\pravel.exe\" --hidden"
  else
    check "no Run value: start at sign-in stays off" test -z "$(reg_value "$run_key" Pravel)"
  fi
  # The installer's option and Pravel's own setting are one value.
  local want=true
  [[ $sign_in == on ]] || want=false
  check "the installed Pravel reads its start at sign-in as $sign_in" \
    test "$(wine "$instdir/pravelctl.exe" invoke get_start_at_sign_in '{}' 2>/dev/null | tr -d '\r')" \
    == "{\"ok\":true,\"value\":$want}"
  check "entry DisplayName" test "$(reg_value "$uninstall_key" DisplayName)" == Pravel
  check "entry DisplayVersion $want_version" \
    test "$(reg_value "$uninstall_key" DisplayVersion)" == "$want_version"
  check "entry Publisher" test "$(reg_value "$uninstall_key" Publisher)" == velmar
  check "entry InstallLocation" test "$(reg_value "$uninstall_key" InstallLocation)" == "$windir"
  check "entry UninstallString" \
    test "$(reg_value "$uninstall_key" UninstallString)" == "\"$windir\\uninstall.exe\""
  check "entry DisplayIcon" test "$(reg_value "$uninstall_key" DisplayIcon)" == "$windir\\pravel.exe,0"
  check "entry NoModify and NoRepair" test "$(reg_value "$uninstall_key" NoModify)" == 0x1 -a \
    "$(reg_value "$uninstall_key" NoRepair)" == 0x1
  local size
  size=$(reg_value "$uninstall_key" EstimatedSize)
  check "entry EstimatedSize in KB ($size)" test $((size)) -gt 1000
}

# Starts the installed pravel.exe and waits for its window.
start_installed_pravel() {
  wine "$instdir/pravel.exe" >/dev/null 2>&1 &
  running=$!
  for _ in $(seq 600); do
    xdotool search --classname pravel.exe >/dev/null 2>&1 && break
    sleep 0.1
  done
  check "the installed Pravel shows its window" bash -c "xdotool search --classname pravel.exe >/dev/null"
}
# Whether the Pravel started above has ended (within ten seconds); it is stopped either way.
pravel_ended() {
  local ended=1
  for _ in $(seq 100); do
    kill -0 "$running" 2>/dev/null || {
      ended=0
      break
    }
    sleep 0.1
  done
  kill "$running" 2>/dev/null
  wait "$running" 2>/dev/null
  return $ended
}

echo "== silent install"
succeeds "silent install" run_setup "$setup" /S
installed "$version"
check "data kept" data_kept

echo "== silent uninstall"
succeeds "silent uninstall" run_uninstaller "$instdir/uninstall.exe"
check "program folder removed" test ! -e "$instdir"
check "shortcut removed" test ! -e "$shortcut"
check "Run value removed" test -z "$(reg_value "$run_key" Pravel)"
check "entry removed" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
check "data kept" data_kept

echo "== upgrade from $older"
succeeds "install of $older" run_setup "$old_setup" /S
check "older version installed" test "$(reg_value "$uninstall_key" DisplayVersion)" == "$older"
echo "an older build" >"$instdir/pravelctl.exe"
# The older Pravel is running: Setup asks it to quit (as its tray's "Quit" does) and goes on.
start_installed_pravel
succeeds "upgrade" run_setup "$setup" /S
installed "$version"
check "data kept" data_kept
check "the running Pravel was asked to quit by Setup" pravel_ended

# So is the uninstaller.
start_installed_pravel
succeeds "uninstall while Pravel runs" run_uninstaller "$instdir/uninstall.exe"
check "the running Pravel was asked to quit by the uninstaller" pravel_ended
check "removed after the upgrade" test ! -e "$instdir"
check "data kept" data_kept

echo "== upgrade with start at sign-in turned off"
succeeds "install of $older" run_setup "$old_setup" /S
# Turned off in Pravel's own settings, as a user does after installing.
check "start at sign-in turned off in Pravel" \
  test "$(wine "$instdir/pravelctl.exe" invoke set_start_at_sign_in '{"enabled":false}' 2>/dev/null |
    tr -d '\r')" == '{"ok":true,"value":false}'
succeeds "upgrade" run_setup "$setup" /S
installed "$version" off
succeeds "uninstall" run_uninstaller "$instdir/uninstall.exe"
check "removed" test ! -e "$instdir"

# refused CASE: Setup cannot write its folder; it installs nothing, exits non-zero and says why.
refused() {
  local what=$1
  run_setup "$setup" /S
  local status=$?
  check "$what: Setup exits non-zero (got $status)" test "$status" -ne 0
  check "$what: Setup says why" grep -q "Setup cannot write to the folder" "$setup_errors"
  check "$what: no entry" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
  check "$what: no Run value" test -z "$(reg_value "$run_key" Pravel)"
  check "$what: nothing installed" test ! -e "$instdir/pravel.exe"
}
echo "== refused install"
mkdir -p "$(dirname "$instdir")"
echo "not a folder" >"$instdir"
refused "a file where the folder goes"
rm -f "$instdir"
# A read-only folder stops everyone but root (whom no file mode stops).
if (($(id -u) != 0)); then
  mkdir -p "$instdir"
  chmod 0555 "$instdir"
  refused "a read-only folder"
  chmod 0755 "$instdir"
else
  echo "skipped: a read-only folder (running as root)"
fi
check "data kept" data_kept

echo "installer: $(stat -c %s "$setup") bytes"
((failures == 0)) || {
  echo "$failures check(s) failed"
  exit 1
}

#!/usr/bin/env bash
# The shipped programs import only DLLs that every Windows has: the C and C++ runtimes are linked
# in, and WebView2Loader.dll is opened at run time from pravel.exe's own folder, never imported.
#   imports_test.sh OBJDUMP PROGRAM.exe...
set -uo pipefail
objdump=$1
shift
allowed=" kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll shell32.dll
  shlwapi.dll comctl32.dll comdlg32.dll crypt32.dll winhttp.dll bcrypt.dll dwmapi.dll version.dll
  msvcrt.dll ucrtbase.dll ws2_32.dll uxtheme.dll imm32.dll userenv.dll ntdll.dll normaliz.dll "
allowed=" $(echo $allowed) "
failed=0
for program in "$@"; do
  if ! imports=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); then
    echo "FAILED: cannot read the imports of $program"
    failed=1
    continue
  fi
  if [[ -z $imports ]]; then
    echo "FAILED: no imports found in $program"
    failed=1
  fi
  for dll in $imports; do
    if [[ $dll == webview2loader.dll ]]; then
      echo "FAILED: $(basename "$program") imports WebView2Loader.dll (it must be opened at run time)"
      failed=1
    elif [[ $dll != api-ms-win-*.dll && $allowed != *" $dll "* ]]; then
      echo "FAILED: $(basename "$program") imports $dll, which is not a system DLL"
      failed=1
    fi
  done
  echo "$(basename "$program"): $(echo $imports)"
done
exit $failed

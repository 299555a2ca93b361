; Whether the Microsoft Edge WebView2 Runtime is installed (included by pravel.nsi; needs
; LogicLib.nsh). The runtime's EdgeUpdate client key holds its version in "pv", per machine (under
; WOW6432Node on 64-bit Windows) or per user; no key, an empty pv or "0.0.0.0" means not installed.

!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

; Pushes 1 when the WebView2 Runtime is installed for the machine or for this user, else 0.
Function WebView2RuntimePresent
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Push 1
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Push 1
    Return
  ${EndIf}
  Push 0
FunctionEnd

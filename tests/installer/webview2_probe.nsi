; The installer's WebView2 Runtime check on its own: exits with 1 when it finds the runtime, else 0.
;   makensis -DPACKAGING=<packaging/windows> -DOUTFILE=<probe.exe> webview2_probe.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
!include LogicLib.nsh
!include "${PACKAGING}\webview2.nsh"

Section
  Call WebView2RuntimePresent
  Pop $0
  SetErrorLevel $0
SectionEnd

; Pravel's Windows installer: per user, no administrator rights.
;   makensis -DVERSION=1.2.1 -DSTAGE=<install tree> -DICON=<pravel.ico> -DOUTFILE=<setup.exe> pravel.nsi
; STAGE is what `cmake --install` puts together (tools/make-installer.sh does all of it).
; /S installs (and, for the uninstaller, removes) silently.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include x64.nsh
!include Sections.nsh
!include "${__FILEDIR__}\webview2.nsh"

!define PRODUCT "Pravel"
!define PUBLISHER "velmar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pravel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; The tray window of a running Pravel and its "Quit" menu command (the tray menu's second item).
!define TRAY_CLASS "PravelTray"
!define TRAY_QUIT_COMMAND 1001

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pravel"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\pravel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Pravel now"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks a running Pravel to quit (the tray's "Quit": it saves and ends cleanly) and waits for it.
; Aborts when it is still running after ten seconds.
!macro QUIT_RUNNING_PRAVEL un
Function ${un}QuitRunningPravel
  FindWindow $0 "${TRAY_CLASS}"
  ${If} $0 == 0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "Pravel is running and has to quit first. Choose OK to quit it now." /SD IDOK IDOK +2
  Abort
  SendMessage $0 ${WM_COMMAND} ${TRAY_QUIT_COMMAND} 0 /TIMEOUT=5000
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${TRAY_CLASS}"
    ${If} $0 == 0
      Sleep 500 ; the process ends just after its windows
      Return
    ${EndIf}
    Sleep 200
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
  MessageBox MB_OK|MB_ICONSTOP "Pravel is still running. Quit it from its tray icon, then try again." /SD IDOK
  Abort
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_PRAVEL ""
!insertmacro QUIT_RUNNING_PRAVEL "un."

Function .onInit
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Pravel needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  Call WebView2RuntimePresent
  Pop $0
  ${If} $0 == 0
    MessageBox MB_YESNO|MB_ICONINFORMATION "Pravel needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen its download page now? Setup installs Pravel either way; install the runtime (the Evergreen Runtime) before you start Pravel." /SD IDNO IDNO +2
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
  ${EndIf}
  Call KeepSignInChoice
FunctionEnd

; Says why Setup stops: in a message box, and on the standard error of the program that started
; Setup (a silent install has no window to show it in). Ends Setup with exit code 2.
!macro REFUSE why
  Push "${why}"
  Call Refuse
!macroend
Function Refuse
  Exch $0
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  System::Call 'kernel32::GetStdHandle(i -12) p.r1'
  ${If} $1 P<= 0
    System::Call 'kernel32::AttachConsole(i -1)'
    System::Call 'kernel32::GetStdHandle(i -12) p.r1'
  ${EndIf}
  ${If} $1 P> 0
    FileWrite $1 "Pravel Setup: $0$\r$\n"
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd

Section "Pravel" SectionProgram
  SectionIn RO
  Call QuitRunningPravel
  ClearErrors
  CreateDirectory "$INSTDIR"
  SetOutPath "$INSTDIR"
  ; A silent install would skip every file it cannot write and still end with success.
  FileOpen $0 "$INSTDIR\.pravel-setup-check" w
  ${If} ${Errors}
    !insertmacro REFUSE "Setup cannot write to the folder $INSTDIR. Nothing was installed."
  ${EndIf}
  FileClose $0
  Delete "$INSTDIR\.pravel-setup-check"
  ; An older version's files are replaced; the user's data lives elsewhere
  ; (%APPDATA%\com.velmar.desktop) and is never touched.
  RMDir /r "$INSTDIR\licenses"
  ClearErrors
  File "${STAGE}\pravel.exe"
  File "${STAGE}\pravelctl.exe"
  File "${STAGE}\WebView2Loader.dll"
  File /r "${STAGE}\licenses"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro REFUSE "Setup could not write every file to $INSTDIR (a file in use or a full disk?). Run Setup again."
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\Pravel.lnk" "$INSTDIR\pravel.exe" "" "$INSTDIR\pravel.exe" 0
  ; Set again below when "Start Pravel when I sign in" is chosen.
  DeleteRegValue HKCU "${RUN_KEY}" "Pravel"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pravel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start Pravel when I sign in" SectionSignIn
  ; The same value Pravel's own setting writes: hidden in the tray until the user opens it.
  WriteRegStr HKCU "${RUN_KEY}" "Pravel" '"$INSTDIR\pravel.exe" --hidden'
SectionEnd

; Ticked for a first install; an upgrade keeps what the user chose since (in Setup or in Pravel's
; own setting, which writes the same Run value), silent installs included.
Function KeepSignInChoice
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "UninstallString"
  ${If} $0 != ""
    ReadRegStr $1 HKCU "${RUN_KEY}" "Pravel"
    ${If} $1 == ""
      !insertmacro UnselectSection ${SectionSignIn}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Call un.QuitRunningPravel
  ; Only what Setup put there: never the user's data in %APPDATA%\com.velmar.desktop.
  Delete "$INSTDIR\pravel.exe"
  Delete "$INSTDIR\pravelctl.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Pravel.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Pravel"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

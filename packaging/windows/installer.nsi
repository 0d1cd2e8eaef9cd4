; The per-user Windows installer of lumenrift-agent, built by
; scripts/windows-package:
;   makensis -DVERSION=2.0.0 -DPROGRAM=<lumenrift-agent.exe> -DOUTFILE=<setup.exe> installer.nsi
;
; No administrator rights: the program goes to the user's own
; %LOCALAPPDATA%\Programs, the uninstall entry to HKCU. The agent's data folder
; (%APPDATA%\lumenrift-agent: the link, the tunnels' tokens) is the agent's,
; not the installer's: an upgrade keeps it, and the uninstaller removes it only
; when the person says so.

!ifndef VERSION | PROGRAM | OUTFILE
  !error "scripts/windows-package defines VERSION, PROGRAM and OUTFILE"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define NAME "Lumenrift Agent"
!define PUBLISHER "Lumenrift"
!define EXE "lumenrift-agent.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LumenriftAgent"
!define DATA_FOLDER "$APPDATA\lumenrift-agent"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "lumenrift-agent.ico"
!define MUI_UNICON "lumenrift-agent.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Runs the installed agent with `arguments`, its output in the details.
!macro RunAgent arguments
  nsExec::ExecToLog '"$INSTDIR\${EXE}" ${arguments}'
  Pop $0
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; An agent of an older version stops before its program is replaced: the
; old agent itself ends and removes its start-with-Windows task (the new one
; registers it again when asked to), and one the person started in a console
; is waited for.
Function StopOlderAgent
  IfFileExists "$INSTDIR\${EXE}" 0 done
  !insertmacro RunAgent "uninstall"
  retry:
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    IfErrors 0 done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${NAME} is running from $INSTDIR.$\r$\nStop it (Ctrl+C in its window), then choose Retry." \
      /SD IDCANCEL IDRETRY retry
    Abort "${NAME} is still running from $INSTDIR."
  done:
FunctionEnd

Section "-${NAME}" SecProgram
  SectionIn RO
  Call StopOlderAgent
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; A console that stays open, so that the agent's lines can be read after it ends.
  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$SYSDIR\cmd.exe" '/k ""$INSTDIR\${EXE}" run"' \
    "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "Run the tunnels made on the website"
  CreateShortcut "$SMPROGRAMS\${NAME}\Uninstall.lnk" "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; `install` links the computer first when it is not linked yet, which needs
; the person: then it runs in a console of its own that shows the code, and
; the installer does not wait for it. A silent install leaves that step to
; them.
Section "Start ${NAME} when I sign in" SecStartWithWindows
  IfFileExists "${DATA_FOLDER}\agent-key" linked
  IfSilent 0 +3
    DetailPrint "This computer is not linked yet: run $\"${EXE} install$\" once it is."
    Goto done
  Exec '"$SYSDIR\cmd.exe" /k ""$INSTDIR\${EXE}" install"'
  Goto done
  linked:
    !insertmacro RunAgent "install"
  done:
SectionEnd

Section "un.${NAME}"
  ; The agent makes its data folder when it starts; one it made only now is
  ; not left behind.
  StrCpy $1 0
  IfFileExists "${DATA_FOLDER}\*.*" 0 +2
    StrCpy $1 1
  ; First, so that no task is left pointing at a deleted program.
  IfFileExists "$INSTDIR\${EXE}" 0 +2
    !insertmacro RunAgent "uninstall"
  ${If} $1 == 0
    RMDir "${DATA_FOLDER}"
  ${EndIf}
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME}\Uninstall.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  IfFileExists "${DATA_FOLDER}\*.*" 0 kept
  MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
    "Also remove the agent's data in ${DATA_FOLDER}?$\r$\nIt holds this computer's link and the tunnels' tokens. Keep it to use them again after a new install." \
    /SD IDNO IDNO kept
  RMDir /r "${DATA_FOLDER}"
  kept:
SectionEnd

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
!include "Sections.nsh"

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

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Removes the installed program, once no agent runs from it: a task's agent
; may take a moment to end; one the person started in a console is asked
; for (a silent run gives up, leaving everything as it was).
!macro RemoveProgram un
  Function ${un}RemoveProgram
    StrCpy $2 0
    retry:
      ClearErrors
      Delete "$INSTDIR\${EXE}"
      IfErrors 0 done
      IntOp $2 $2 + 1
      IntCmp $2 10 ask wait ask
    wait:
      Sleep 300
      Goto retry
    ask:
      StrCpy $2 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${NAME} is running from $INSTDIR.$\r$\nStop it (Ctrl+C in its window), then choose Retry." \
        /SD IDCANCEL IDRETRY retry
      Abort "${NAME} is still running from $INSTDIR."
    done:
  FunctionEnd
!macroend
!insertmacro RemoveProgram ""
!insertmacro RemoveProgram "un."

; An agent of an older version stops before its program is replaced: the
; old agent itself ends and removes its start-with-Windows task (the new one
; registers it again when that stays chosen).
Function StopOlderAgent
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    !insertmacro RunAgent "uninstall"
    Call RemoveProgram
  ${EndIf}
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
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartWithWindows" 0
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; `install` links the computer first when it is not linked yet, which needs
; the person: then it runs in a console of its own that shows the code, and
; the installer does not wait for it. A silent install leaves that step to
; them.
Section "Start ${NAME} when I sign in" SecStartWithWindows
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartWithWindows" 1
  ${If} ${FileExists} "${DATA_FOLDER}\agent-key"
    !insertmacro RunAgent "install"
  ${ElseIf} ${Silent}
    DetailPrint "This computer is not linked yet: run $\"${EXE} install$\" once it is."
  ${Else}
    Exec '"$SYSDIR\cmd.exe" /k ""$INSTDIR\${EXE}" install"'
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ; An upgrade keeps the choice made at the last install.
  ClearErrors
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "StartWithWindows"
  ${IfNot} ${Errors}
  ${AndIf} $0 == 0
    !insertmacro UnselectSection ${SecStartWithWindows}
  ${EndIf}
FunctionEnd

Section "un.${NAME}"
  ; The agent makes its data folder when it starts; one it made only now is
  ; not left behind.
  StrCpy $1 0
  ${If} ${FileExists} "${DATA_FOLDER}\*.*"
    StrCpy $1 1
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ; First, so that no task is left pointing at a deleted program.
    !insertmacro RunAgent "uninstall"
    Call un.RemoveProgram
  ${EndIf}
  ${If} $1 == 0
    RMDir "${DATA_FOLDER}"
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME}\Uninstall.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} ${FileExists} "${DATA_FOLDER}\*.*"
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
      "Also remove the agent's data in ${DATA_FOLDER}?$\r$\nIt holds this computer's link and the tunnels' tokens. Keep it to use them again after a new install." \
      /SD IDNO IDNO kept
    RMDir /r "${DATA_FOLDER}"
    kept:
  ${EndIf}
SectionEnd

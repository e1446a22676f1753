; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of QUVAR DFU-Tool. Built by the windows-packages target
; (cmake/windows-packaging.cmake), which passes VERSION, VERSION_MAJOR/MINOR/PATCH,
; FILES (the file list), ICON, LICENSE and OUTFILE.
;
; Installs into "Program Files\QUVAR DFU-Tool" for all users, with an entry in the
; Start menu and in "Apps & features"; the uninstaller removes exactly that.
; "setup.exe /S" installs silently, "uninstall.exe /S" removes silently.
;
; An earlier installation is removed by its own uninstaller first, so that none of
; its files stays behind. Neither the installer nor the uninstaller touches a file
; while a program of the tool runs (it holds the named mutex of src/core/runtime/running-mark.h):
; they ask to close it and retry, or end unchanged (silently: exit code 2).

; The 64-bit stub: the program is 64-bit, and 64-bit-only systems have no 32-bit layer.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "QUVAR DFU-Tool"
!define PROGRAM "quvar-dfu-tool.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QUVAR DFU-Tool"
!include "${FILES}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!define RUNNING_MARK "QUVAR DFU-Tool is running"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "QUVAR"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) QUVAR. GPL-3.0-or-later."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString PROGRAM_RUNNING ${LANG_ENGLISH} "${PRODUCT} is running. Close the program and any quvar-dfu command, then choose Retry; Cancel leaves the installation as it is."
LangString PROGRAM_RUNNING ${LANG_GERMAN} "${PRODUCT} läuft. Schließen Sie das Programm und jeden quvar-dfu-Befehl und wählen Sie dann Wiederholen; Abbrechen lässt die Installation, wie sie ist."

; Until no program of the tool runs, or the user cancels: then ends unchanged.
!macro QUVAR_WAIT_UNTIL_NOT_RUNNING
  retry:
    ; SYNCHRONIZE access is enough to see the mutex.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MARK}") p .r0'
    StrCmp $0 0 free
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(PROGRAM_RUNNING)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort
  free:
!macroend

; The installer speaks the system's language where it can (English otherwise).
Function .onInit
  SetShellVarContext all
  !insertmacro QUVAR_WAIT_UNTIL_NOT_RUNNING
FunctionEnd

Function un.onInit
  SetShellVarContext all
  !insertmacro QUVAR_WAIT_UNTIL_NOT_RUNNING
FunctionEnd

Section "Install"
  ; An earlier installation, wherever it is: its own uninstaller knows its files.
  ; It runs in place (_?=) and is waited for; it cannot remove itself then.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
  !insertmacro QUVAR_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "QUVAR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro QUVAR_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: files the user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

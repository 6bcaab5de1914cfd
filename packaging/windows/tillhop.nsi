; The shop's installer: tillhop under Program Files, its data under %LOCALAPPDATA%\Tillhop\data
; (database, snapshots, pictures, log), which neither an upgrade nor the uninstaller touches.
; makensis -DVERSION=<x.y.z> -DBIN_DIR=<folder with the executables> -DOUT_FILE=<setup.exe>
; 64-bit, as the program is: a 64-bit Windows runs it without its 32-bit layer.
Target amd64-unicode
!include "MUI2.nsh"

Name "Tillhop ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Tillhop"
InstallDirRegKey HKLM "Software\Tillhop" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tillhop"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Tillhop"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Tillhop setup"

Section "Tillhop"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; A running copy would keep the old executable: the shop closes it first (the tray's 退出).
  File "${BIN_DIR}\tillhop.exe"
  File "${BIN_DIR}\tillhopw.exe"
  CreateDirectory "$LOCALAPPDATA\Tillhop\data"
  ; The shortcuts start the desktop build (no console window) on the shop's data folder.
  CreateDirectory "$SMPROGRAMS\Tillhop"
  CreateShortcut "$SMPROGRAMS\Tillhop\Tillhop.lnk" "$INSTDIR\tillhopw.exe" \
    '-db "$LOCALAPPDATA\Tillhop\data\pos.db"' "$INSTDIR\tillhopw.exe" 0
  CreateShortcut "$SMPROGRAMS\Tillhop\卸载 Tillhop.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\Tillhop.lnk" "$INSTDIR\tillhopw.exe" \
    '-db "$LOCALAPPDATA\Tillhop\data\pos.db"' "$INSTDIR\tillhopw.exe" 0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Tillhop" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Tillhop"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Tillhop"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\tillhop.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

; The program and its shortcuts go; the shop's data folder stays.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\tillhop.exe"
  Delete "$INSTDIR\tillhopw.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tillhop\Tillhop.lnk"
  Delete "$SMPROGRAMS\Tillhop\卸载 Tillhop.lnk"
  RMDir "$SMPROGRAMS\Tillhop"
  Delete "$DESKTOP\Tillhop.lnk"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DeleteRegKey HKLM "Software\Tillhop"
SectionEnd

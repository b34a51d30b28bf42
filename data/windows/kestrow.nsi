; The setup program of Kestrow for Windows, made by ./build.sh
; windows-package with makensis (Debian's nsis):
;   makensis -INPUTCHARSET UTF8 -DVERSION=2.8 -DSOURCE=<program folder>
;            -DFILES=<files.nsh> -DICON=<kestrow.ico> -DOUTFILE=<setup.exe> kestrow.nsi
; It installs for the user alone, without elevation, into
; %LOCALAPPDATA%\Programs\Kestrow: the program folder must stay writable,
; since the settings, the records and the work files live there. The
; uninstaller (an entry of Apps & features) keeps the user's records,
; settings and patches unless asked to remove them; /S works silently for
; both.
Unicode true
; 64-bit: the 32-bit default does nothing under a 64-bit-only system.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | SOURCE | FILES | ICON | OUTFILE
  !error "VERSION, SOURCE, FILES, ICON and OUTFILE are given with -D"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrow"

Name "Kestrow ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kestrow"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kestrow ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrow.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 Kestrow"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Kestrow"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Kestrow ${VERSION} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Kestrow developers"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Kestrow developers"

Section "Kestrow" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; The program: replaced by every install.
  SetOverwrite on
  File /r /x bin "${SOURCE}/*.*"
  ; bin\ holds the user's settings and game table: an install over an
  ; earlier one leaves the files there as they are.
  SetOverwrite off
  File /r "${SOURCE}/bin"
  CreateDirectory "$INSTDIR\游戏补丁"
  SetOverwrite on

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Kestrow.lnk" "$INSTDIR\kestrow.exe" "" "$INSTDIR\kestrow.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kestrow"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kestrow developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrow.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The program's own files, as installed (FILES: made from the program folder
; by build.sh), the shortcut and the entry; the folder goes when nothing
; else is left in it.
Section "un.Kestrow" UnSecProgram
  SectionIn RO
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Kestrow.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir "$INSTDIR\skin"
  RMDir "$INSTDIR\bin"
  RMDir "$INSTDIR\游戏补丁"
  RMDir "$INSTDIR"
SectionEnd

; Unticked unless the user ticks it (and so never with /S).
Section /o "un.删除转换记录、设置和游戏补丁" UnSecData
  RMDir /r "$INSTDIR"
SectionEnd

LangString DESC_UnSecProgram ${LANG_SIMPCHINESE} "删除程序文件、开始菜单快捷方式和卸载信息。"
LangString DESC_UnSecData ${LANG_SIMPCHINESE} "同时删除程序文件夹里的一切：转换记录、存档记录、bin 里的设置和游戏列表、游戏补丁。"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} $(DESC_UnSecProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} $(DESC_UnSecData)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

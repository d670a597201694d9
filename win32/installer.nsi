; The Windows installer: both window programs and the command line under
; Program Files, Start-menu entries for the windows, and an uninstaller
; registered with the system's installed programs. Runs silently with /S.
; Built by CMake (target iserial_installer) with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DSOURCE_DIR=<dir with the .exe files and README.txt>
;            -DOUTFILE=<installer.exe> installer.nsi
Unicode true
; A 64-bit installer: the programs are 64-bit, and a 64-bit-only Wine runs
; no 32-bit installer.
Target amd64-unicode
!include "x64.nsh"

!define PRODUCT "usbiserial-setting"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "${SOURCE_DIR}\qm-vt840-usbiserial-setting.exe"
    File "${SOURCE_DIR}\vt-kb7-usbiserial-setting.exe"
    File "${SOURCE_DIR}\usbiserial-setting.exe"
    File "${SOURCE_DIR}\README.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\QM-VT840 USB iSerialNumber setting.lnk" \
        "$INSTDIR\qm-vt840-usbiserial-setting.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\VT-KB7 USB iSerialNumber setting.lnk" \
        "$INSTDIR\vt-kb7-usbiserial-setting.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qm-vt840-usbiserial-setting.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}\QM-VT840 USB iSerialNumber setting.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\VT-KB7 USB iSerialNumber setting.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"
    Delete "$INSTDIR\qm-vt840-usbiserial-setting.exe"
    Delete "$INSTDIR\vt-kb7-usbiserial-setting.exe"
    Delete "$INSTDIR\usbiserial-setting.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

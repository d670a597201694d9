; The Windows installer: both window programs and the command line under
; Program Files, Start-menu entries for the windows, and an uninstaller
; registered with the system's installed programs. Runs silently with /S.
; Built by CMake (target iserial_installer) with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DSOURCE_DIR=<dir with the .exe files and README.txt>
;            -DOUTFILE=<installer.exe> -DMSI_UPGRADE_CODE=<the MSI package's UpgradeCode>
;            [-DSIGN_COMMAND=<command that signs the file it is given, in place>]
;            installer.nsi
; Refuses to install while the MSI package (usbiserial-setting.wxs) is
; installed: both put the same files in the same folder, and each would
; remove them under the other's entry. /S then ends with exit code 2.
Unicode true
; A 64-bit installer: the programs are 64-bit, and a 64-bit-only Wine runs
; no 32-bit installer.
Target amd64-unicode
!include "x64.nsh"
!include "LogicLib.nsh"

!define PRODUCT "usbiserial-setting"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin

; The uninstaller is written by the installer at install time, so it is
; signed here, as it is made, or it would be the one unsigned program
; installed (and blocked where only signed publishers may run).
!ifdef SIGN_COMMAND
!uninstfinalize '${SIGN_COMMAND} "%1" "%1"' = 0
!endif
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
    ; ERROR_SUCCESS (0) when a product of the MSI package's upgrade code is
    ; installed; $1 is then its product code.
    System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed on this computer from its Windows \
            Installer package (MSI). Uninstall it first, then run this setup again. Its silent \
            uninstall command: msiexec /x $1 /qn" /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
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

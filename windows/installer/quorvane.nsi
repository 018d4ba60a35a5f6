; The Quorvane setup program: a per-user install without administrator rights.
; Built by the Windows build (windows/app/CMakeLists.txt), which passes
;   VERSION  the program's version, e.g. 1.1.0
;   EXE      the built quorvane.exe
;   ICON     the program's icon (.ico)
;   OUTFILE  the setup program to write
;
; Silent use: "Quorvane-<version>-setup.exe /S" installs (start with Windows on;
; a copy that was running is started again), "uninstall.exe /S" removes the
; program and keeps the settings folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Quorvane"
!define PUBLISHER "Quorvane"
!define INSTANCE_MUTEX "Local\QuorvaneClient"
!define SYNCHRONIZE 0x00100000
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvane"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

Var Autostart       ; 1: write the Run value, as the program's own check box does
Var AutostartBox
Var WasRunning      ; 1: a copy ran before the files were replaced
Var RemoveSettings  ; 1: the uninstaller also removes %AppData%\Quorvane
Var RemoveBox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
Page custom optionsPage optionsLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Jalankan Quorvane"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.optionsPage un.optionsLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Indonesian"

VIAddVersionKey /LANG=${LANG_INDONESIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "FileDescription" "Pemasang Quorvane"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "LegalCopyright" "Hak cipta (c) Quorvane"

Function .onInit
  StrCpy $Autostart 1
  StrCpy $WasRunning 0
FunctionEnd

Function optionsPage
  !insertmacro MUI_HEADER_TEXT "Pilihan" "Cara Quorvane berjalan di PC ini."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Jalankan otomatis saat Windows mulai"
  Pop $AutostartBox
  ${If} $Autostart == 1
    ${NSD_Check} $AutostartBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function optionsLeave
  ${NSD_GetState} $AutostartBox $Autostart
  ${If} $Autostart != ${BST_CHECKED}
    StrCpy $Autostart 0
  ${EndIf}
FunctionEnd

; Asks a running copy to end the orderly way, with the -quit of the program
; being installed (an older installed copy may not know the option).
Function quitRunning
  ; A copy runs while its instance mutex exists, also before its window does.
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_MUTEX}") p .r0'
  ${If} $0 P<> 0
    StrCpy $WasRunning 1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\quorvane.exe" "${EXE}"
  retry:
  ExecWait '"$PLUGINSDIR\quorvane.exe" -quit' $0
  ${If} $0 != 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quorvane masih berjalan dan tidak bisa ditutup. Tutup Quorvane, lalu coba lagi." /SD IDCANCEL IDRETRY retry
    Abort "Quorvane masih berjalan."
  ${EndIf}
FunctionEnd

Section "-Quorvane"
  Call quitRunning
  SetOutPath "$INSTDIR"
  File "/oname=quorvane.exe" "${EXE}"
  ; ISA-L is linked into the program; its licence travels with it.
  File "/oname=isa-l-license.txt" "${ISAL_LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Quorvane.lnk" "$INSTDIR\quorvane.exe" "" "$INSTDIR\quorvane.exe" 0

  ; The same value the program writes: its path in quotes, then --tray.
  ${If} $Autostart == 1
    WriteRegStr HKCU "${RUN_KEY}" "Quorvane" '"$INSTDIR\quorvane.exe" --tray'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "Quorvane"
  ${EndIf}

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\quorvane.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0

  ; An upgrade leaves the program as it found it: running, in the tray.
  ${If} $WasRunning == 1
  ${AndIf} ${Silent}
    Exec '"$INSTDIR\quorvane.exe" -tray'
  ${EndIf}
SectionEnd

; ---- uninstall ----

Function un.onInit
  StrCpy $RemoveSettings 0
FunctionEnd

Function un.optionsPage
  !insertmacro MUI_HEADER_TEXT "Pengaturan" "Pengaturan dan pasangan dengan Mac tetap disimpan, kecuali Anda memilih menghapusnya."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Hapus juga pengaturan dan pasangan"
  Pop $RemoveBox
  nsDialogs::Show
FunctionEnd

Function un.optionsLeave
  ${NSD_GetState} $RemoveBox $RemoveSettings
  ${If} $RemoveSettings != ${BST_CHECKED}
    StrCpy $RemoveSettings 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ${If} ${FileExists} "$INSTDIR\quorvane.exe"
    retry:
    ExecWait '"$INSTDIR\quorvane.exe" -quit' $0
    ${If} $0 != 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quorvane masih berjalan dan tidak bisa ditutup. Tutup Quorvane, lalu coba lagi." /SD IDCANCEL IDRETRY retry
      Abort "Quorvane masih berjalan."
    ${EndIf}
  ${EndIf}

  Delete "$INSTDIR\quorvane.exe"
  Delete "$INSTDIR\isa-l-license.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quorvane.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Quorvane"
  DeleteRegKey HKCU "${UNINST_KEY}"

  ${If} $RemoveSettings == 1
    RMDir /r "$APPDATA\Quorvane"
  ${EndIf}
SectionEnd

; The Windows installer: porttool-setup-x86_64.exe, made by scripts/windows-installer.sh from the
; folder the zip holds. Per user under %LOCALAPPDATA%\Programs\Porttool unless it runs elevated,
; then for all users under Program Files; /CurrentUser and /AllUsers choose for themselves.
; Defined by the script: VERSION, FILES (the folder's install and uninstall lines), ICON,
; SIZE_KB and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No administrator rights asked for: elevation is the user's choice (Run as administrator).
RequestExecutionLevel user

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include Sections.nsh
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Porttool"

Name "Porttool"
OutFile "${OUTFILE}"
BrandingText "Porttool ${VERSION}"
; No InstallDir: .onInit picks one by who installs; /D= names another.
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Porttool"
VIAddVersionKey /LANG=1033 "FileDescription" "Porttool installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "See README.txt"

Var AllUsers  ; 1: for everyone on the machine (HKLM, Program Files); 0: for this user

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\porttool-chooser.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Pick a port and start Porttool"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP \
  "Your settings and captures stay unless you tick them: a copy installed again finds them."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0  ; "Admin" only in an elevated process
  ${GetParameters} $1
  StrCpy $AllUsers 0
  ${If} $0 == "Admin"
    StrCpy $AllUsers 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/CurrentUser" $2
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
  ${Else}
    ClearErrors
    ${GetOptions} $1 "/AllUsers" $2
    ${IfNot} ${Errors}
    ${AndIf} $0 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Installing Porttool for all users needs administrator rights: run the installer as administrator, or install it for yourself alone." /SD IDOK
      SetErrorLevel 5
      Quit
    ${ElseIfNot} ${Errors}
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
    SetShellVarContext all
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\Porttool"
    ${EndIf}
  ${Else}
    SetShellVarContext current
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Porttool"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Porttool"
  SetOutPath "$INSTDIR"
  !insertmacro PorttoolInstallFiles
  SetOutPath "$INSTDIR"
  ; What tells the program it is installed: its settings go to %APPDATA%\Porttool and its
  ; captures to %LOCALAPPDATA%\Porttool\captures, not beside it.
  FileOpen $0 "$INSTDIR\installed" w
  FileWrite $0 "; Porttool was installed here by its installer: it keeps its settings in$\r$\n"
  FileWrite $0 "; %APPDATA%\Porttool and its captures in %LOCALAPPDATA%\Porttool\captures.$\r$\n"
  FileClose $0
  WriteINIStr "$INSTDIR\installed" "install" "all_users" "$AllUsers"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; One entry, straight in the Start menu's programs: the chooser, which starts porttool.exe.
  CreateShortcut "$SMPROGRAMS\Porttool.lnk" "$INSTDIR\porttool-chooser.exe" "" \
    "$INSTDIR\porttool-chooser.exe" 0 SW_SHOWNORMAL "" "Pick a serial port and open Porttool on it"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Porttool"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\porttool.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "-un.Porttool"
  !insertmacro PorttoolUninstallFiles
  Delete "$INSTDIR\installed"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: what someone else put there stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Porttool.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Settings and captures" SecUserData
  ; The user's own, who runs this, whoever it was installed for.
  SetShellVarContext current
  RMDir /r "$APPDATA\Porttool"
  RMDir /r "$LOCALAPPDATA\Porttool"
SectionEnd

; After the sections: it selects one by its name.
Function un.onInit
  SetRegView 64
  ; Who it was installed for, as the installer noted beside the program.
  ReadINIStr $AllUsers "$INSTDIR\installed" "install" "all_users"
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Porttool was installed for all users: removing it needs administrator rights. Run its uninstaller as administrator." /SD IDOK
      SetErrorLevel 5
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/RemoveSettings" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUserData}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUserData} \
    "$APPDATA\Porttool (porttool.cfg) and $LOCALAPPDATA\Porttool (the captures of what was received)."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

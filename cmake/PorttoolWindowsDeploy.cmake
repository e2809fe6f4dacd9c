# What a Windows build installs (the component `porttool`): a folder that runs wherever it is
# put, without installing anything. porttool.exe, the Qt DLLs and plugins it loads, the
# compiler's runtime (MinGW's DLLs, or Visual C++'s redistributable), and a README.
# scripts/windows-zip.sh makes the zip of it.
include(${CMAKE_CURRENT_LIST_DIR}/PorttoolRuntimeDlls.cmake)

install(TARGETS porttool RUNTIME DESTINATION . COMPONENT porttool)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
        DESTINATION . COMPONENT porttool)
# Qt looks for its plugins in the program's own folder too.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
        DESTINATION platforms COMPONENT porttool)
# The window's icon is an ICO.
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION imageformats COMPONENT porttool)
if(TARGET Qt6::QWindowsVistaStylePlugin)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles COMPONENT porttool)
endif()

porttool_compiler_runtime_dlls(_porttool_runtime)
if(_porttool_runtime)
  install(FILES ${_porttool_runtime} DESTINATION . COMPONENT porttool)
endif()
if(MSVC)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT porttool)
  include(InstallRequiredSystemLibraries)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION . COMPONENT porttool)

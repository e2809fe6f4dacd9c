# The tests of a Windows build. Included from tests/CMakeLists.txt after porttool_test_support.

# The device of the port tests: a pseudo-terminal in the device host when they run under Wine.
target_sources(porttool_test_support PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/support/wine_device.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/pseudo_terminal_wine.cpp)
target_link_libraries(porttool_test_support PUBLIC ws2_32)

# GCC 12 warns of overlapping copies inside std::string at -O3 where there are none (its bug
# 105329); the tests build strings that way throughout.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(porttool_test_support PUBLIC -Wno-restrict)
endif()

# The POSIX calls the tests share with Linux, on the Windows C runtime.
if(MSVC)
  target_compile_options(porttool_test_support PUBLIC
                         "/FI${PROJECT_SOURCE_DIR}/tests/support/windows_compat.h")
else()
  target_compile_options(porttool_test_support PUBLIC
                         -include "${PROJECT_SOURCE_DIR}/tests/support/windows_compat.h")
endif()

# Built on Linux, the tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/wine-run.sh),
# which needs to be told where the DLLs are: Qt's and the compiler's runtime.
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  include(${PROJECT_SOURCE_DIR}/cmake/PorttoolRuntimeDlls.cmake)
  porttool_runtime_dll_folders(_porttool_dll_folders)
  set(_porttool_winepath "")
  foreach(folder IN LISTS _porttool_dll_folders)
    # Wine maps the root of the Unix file system as drive Z:.
    string(REPLACE "/" "\\\\" folder "Z:${folder}")
    list(APPEND _porttool_winepath "${folder}")
  endforeach()
  list(JOIN _porttool_winepath ";" _porttool_winepath)
  set(PORTTOOL_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine" CACHE PATH
      "The Wine prefix the tests run in (made on first use)")

  # The pseudo-terminals behind the tests' COM ports live in a Linux program, built here for the
  # build machine.
  include(ExternalProject)
  set(_porttool_host_dir "${PROJECT_BINARY_DIR}/wine-device-host")
  ExternalProject_Add(porttool_wine_device_host
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/tests/wine"
    BINARY_DIR "${_porttool_host_dir}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${_porttool_host_dir}/porttool-wine-device-host")
  add_dependencies(porttool_test_support porttool_wine_device_host)

  file(WRITE "${PROJECT_BINARY_DIR}/porttool-wine.env"
       "# Written by CMake for cmake/wine-run.sh.\n"
       "WINEPREFIX='${PORTTOOL_WINE_PREFIX}'\n"
       "WINEPATH='${_porttool_winepath}'\n"
       "PORTTOOL_WINE_DEVICE_HOST='${_porttool_host_dir}/porttool-wine-device-host'\n")

  # One Wine server from a run's first test to its last (porttool_add_test makes every test need
  # it): a server left to go idle between two tests may be shutting down when the next starts.
  add_test(NAME WineServer.Start
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh --start-server ${PROJECT_BINARY_DIR})
  set_tests_properties(WineServer.Start PROPERTIES FIXTURES_SETUP wine_server TIMEOUT 300)
  add_test(NAME WineServer.Stop
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh --stop-server ${PROJECT_BINARY_DIR})
  set_tests_properties(WineServer.Stop PROPERTIES FIXTURES_CLEANUP wine_server TIMEOUT 120)
  set(PORTTOOL_WINE_SERVER_FIXTURE wine_server)
endif()

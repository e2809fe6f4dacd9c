# Toolchain of the `windows` preset: 64-bit Windows programs built on Linux with MinGW-w64 (the
# posix-thread compilers, cmake/mingw-w64-x86_64.cmake) against a Qt built for that target,
# through Qt's own toolchain file. The host's Qt tools (moc, rcc, uic) of the same version run the
# code generation.
#
# Where the target Qt lies: -DPORTTOOL_QT_MINGW=<dir> or $PORTTOOL_QT_MINGW, else the copy that
# `scripts/setup.sh windows` unpacks into build/toolchains.
set(_porttool_qt_default "${CMAKE_CURRENT_LIST_DIR}/../build/toolchains/qt6-mingw-6.4.2")
if(DEFINED ENV{PORTTOOL_QT_MINGW} AND NOT "$ENV{PORTTOOL_QT_MINGW}" STREQUAL "")
  set(_porttool_qt_default "$ENV{PORTTOOL_QT_MINGW}")
endif()
set(PORTTOOL_QT_MINGW "${_porttool_qt_default}" CACHE PATH "Qt 6 built for x86_64-w64-mingw32")
get_filename_component(PORTTOOL_QT_MINGW "${PORTTOOL_QT_MINGW}" ABSOLUTE)

if(NOT EXISTS "${PORTTOOL_QT_MINGW}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Qt for Windows at ${PORTTOOL_QT_MINGW}: run `scripts/setup.sh windows` "
                      "or point PORTTOOL_QT_MINGW at one.")
endif()

# try_compile projects include this file again: hand them the same Qt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTTOOL_QT_MINGW QT_HOST_PATH
     QT_HOST_PATH_CMAKE_DIR)

# Our own compiler settings rather than whichever file the Qt was configured with.
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
include("${PORTTOOL_QT_MINGW}/lib/cmake/Qt6/qt.toolchain.cmake")

# The host's Qt tools: Debian's qt6-base-dev-tools.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH "/usr" CACHE PATH "Prefix of the host's Qt tools")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  file(GLOB _porttool_host_cmake LIST_DIRECTORIES true "${QT_HOST_PATH}/lib/*/cmake/Qt6CoreTools")
  if(_porttool_host_cmake)
    list(GET _porttool_host_cmake 0 _porttool_host_cmake)
    get_filename_component(_porttool_host_cmake "${_porttool_host_cmake}" DIRECTORY)
  else()
    set(_porttool_host_cmake "${QT_HOST_PATH}/lib/cmake")
  endif()
  set(QT_HOST_PATH_CMAKE_DIR "${_porttool_host_cmake}" CACHE PATH "CMake folder of the host's Qt")
endif()

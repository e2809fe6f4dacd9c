# The DLLs a Windows build of the program needs beside it: Qt's (found through its imported
# targets) and, with MinGW, the compiler's runtime (libstdc++, libgcc, winpthread). With MSVC the
# runtime is the system's Visual C++ redistributable (InstallRequiredSystemLibraries).

# The folders that hold them, for a PATH or WINEPATH.
function(porttool_runtime_dll_folders out)
  get_target_property(_core Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT _core)
    get_target_property(_core Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(_qt_bin "${_core}" DIRECTORY)
  set(_folders "${_qt_bin}")
  porttool_compiler_runtime_dlls(_runtime)
  foreach(dll IN LISTS _runtime)
    get_filename_component(_folder "${dll}" DIRECTORY)
    list(APPEND _folders "${_folder}")
  endforeach()
  list(REMOVE_DUPLICATES _folders)
  set(${out} "${_folders}" PARENT_SCOPE)
endfunction()

# MinGW's runtime DLLs, wherever this compiler keeps them (beside itself in a native MinGW, in
# its library folders in a cross one); nothing with other compilers.
function(porttool_compiler_runtime_dlls out)
  set(_dlls "")
  if(MINGW OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    get_filename_component(_compiler_bin "${CMAKE_CXX_COMPILER}" DIRECTORY)
    foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${name}
                      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
        set(_path "${_compiler_bin}/${name}")
      endif()
      if(EXISTS "${_path}")
        get_filename_component(_path "${_path}" REALPATH)
        list(APPEND _dlls "${_path}")
      endif()
    endforeach()
  endif()
  set(${out} "${_dlls}" PARENT_SCOPE)
endfunction()

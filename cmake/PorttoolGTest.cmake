# GoogleTest for the tests: an installed package where there is one (Debian's libgtest-dev,
# vcpkg's gtest), else built here from a source tree. A cross build finds no package for its
# target and takes the source tree that Debian's libgtest-dev ships in /usr/src/googletest.
find_package(GTest QUIET)
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gmock)
  set(PORTTOOL_GTEST_SOURCE "/usr/src/googletest" CACHE PATH
      "GoogleTest source tree, used when no installed GoogleTest is found")
  if(NOT EXISTS "${PORTTOOL_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR
            "GoogleTest not found: install it (libgtest-dev, vcpkg's gtest), point "
            "PORTTOOL_GTEST_SOURCE at its source tree, or configure with "
            "-DPORTTOOL_BUILD_TESTS=OFF.")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # With MSVC, link the runtime the way the rest of the program does.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${PORTTOOL_GTEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  foreach(lib gtest gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

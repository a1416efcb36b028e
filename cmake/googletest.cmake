# GoogleTest for the rooms' unit tests (zol_test in cmake/rooms.cmake).
include(GoogleTest)
if(NOT WIN32 AND NOT ZOL_LINUXDEPS_PREFIX)
  find_package(GTest REQUIRED)
  return()
endif()

# Debian's libgtest-dev carries libraries for glibc only; its googletest package carries the
# sources, which are built here, static, with the same toolchain as zol: for Windows, and for the
# portable Linux build, which links musl and its own C++ runtime. SYSTEM keeps their headers out
# of zol's warning flags, as /usr/include does for the Debian build.
set(ZOL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for Windows or musl (Debian package googletest)")
if(NOT EXISTS ${ZOL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${ZOL_GOOGLETEST_SOURCE_DIR}: "
                      "apt-get install googletest, or set ZOL_GOOGLETEST_SOURCE_DIR")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
if(WIN32)
  # Windows' own locks and thread-local storage rather than winpthreads'.
  set(gtest_disable_pthreads ON)
endif()
add_subdirectory(${ZOL_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

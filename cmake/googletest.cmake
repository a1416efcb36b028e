# GoogleTest for the rooms' unit tests (zol_test in cmake/rooms.cmake).
if(NOT WIN32)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  return()
endif()

# Debian's libgtest-dev carries Linux libraries only; its googletest package carries the
# sources, which are built here, static, with the same toolchain as zol. SYSTEM keeps their
# headers out of zol's warning flags, as /usr/include does for the Linux build.
set(ZOL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for Windows (Debian package googletest)")
if(NOT EXISTS ${ZOL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${ZOL_GOOGLETEST_SOURCE_DIR}: "
                      "apt-get install googletest, or set ZOL_GOOGLETEST_SOURCE_DIR")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
# Windows' own locks and thread-local storage rather than winpthreads'.
set(gtest_disable_pthreads ON)
add_subdirectory(${ZOL_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

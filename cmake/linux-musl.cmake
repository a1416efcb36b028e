# The portable Linux build: one static executable against musl that runs on any Linux system of
# its architecture with nothing installed. Included by cmake/linux-musl-<arch>.cmake, which sets
# ZOL_MUSL_ARCH first:
#
#   prefix=$(scripts/linux-static-deps.sh x86_64)
#   cmake -S . -B build-static --toolchain cmake/linux-musl-x86_64.cmake \
#         -DZOL_LINUXDEPS_PREFIX="$prefix"
#
# ZOL_LINUXDEPS_PREFIX (also read from the environment variable of that name) is where
# scripts/linux-static-deps.sh installed the static libcurl, OpenSSL, nghttp2, zlib, utf8proc and
# the C++ runtime for musl, and zol-musl.specs, the compiler specs that use them: Debian's gcc
# (or its cross gcc) builds against musl's headers, start files and C library through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZOL_MUSL_ARCH})
set(ZOL_MUSL_GNU_TRIPLE ${ZOL_MUSL_ARCH}-linux-gnu)

if(NOT ZOL_LINUXDEPS_PREFIX AND DEFINED ENV{ZOL_LINUXDEPS_PREFIX})
  set(ZOL_LINUXDEPS_PREFIX "$ENV{ZOL_LINUXDEPS_PREFIX}")
endif()
set(ZOL_LINUXDEPS_PREFIX "${ZOL_LINUXDEPS_PREFIX}" CACHE PATH
    "Prefix holding the static libraries for musl (scripts/linux-static-deps.sh)")
if(NOT EXISTS "${ZOL_LINUXDEPS_PREFIX}/zol-musl.specs")
  message(FATAL_ERROR "ZOL_LINUXDEPS_PREFIX does not name a prefix made by "
                      "scripts/linux-static-deps.sh ${ZOL_MUSL_ARCH}: '${ZOL_LINUXDEPS_PREFIX}'")
endif()
# try_compile projects run this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOL_LINUXDEPS_PREFIX)

set(CMAKE_C_COMPILER ${ZOL_MUSL_GNU_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZOL_MUSL_GNU_TRIPLE}-g++)
set(CMAKE_AR ${ZOL_MUSL_GNU_TRIPLE}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZOL_MUSL_GNU_TRIPLE}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${ZOL_MUSL_GNU_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_C_FLAGS_INIT "-specs ${ZOL_LINUXDEPS_PREFIX}/zol-musl.specs")
set(CMAKE_CXX_FLAGS_INIT "-specs ${ZOL_LINUXDEPS_PREFIX}/zol-musl.specs")
# Static and position-independent: the program relocates itself at start, so it loads at a
# random address like any PIE, and needs no dynamic loader.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(CMAKE_FIND_ROOT_PATH "${ZOL_LINUXDEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

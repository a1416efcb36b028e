# Cross-build for 64-bit Windows with Debian's mingw-w64 toolchain, POSIX threads flavour
# (g++-mingw-w64-x86-64-posix), into one static executable.
#
#   prefix=$(scripts/windows-deps.sh)
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake \
#         -DZOL_WINDEPS_PREFIX="$prefix"
#
# ZOL_WINDEPS_PREFIX is where scripts/windows-deps.sh installed the static libcurl, nghttp2 and
# utf8proc (it may also come from the environment variable of that name); zlib comes from
# Debian's libz-mingw-w64-dev under /usr/x86_64-w64-mingw32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOL_MINGW_TRIPLE x86_64-w64-mingw32)

# The -posix compilers give std::thread and std::mutex; the -win32 ones do not.
set(CMAKE_C_COMPILER ${ZOL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZOL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZOL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ZOL_WINDEPS_PREFIX AND DEFINED ENV{ZOL_WINDEPS_PREFIX})
  set(ZOL_WINDEPS_PREFIX "$ENV{ZOL_WINDEPS_PREFIX}")
endif()
set(ZOL_WINDEPS_PREFIX "${ZOL_WINDEPS_PREFIX}" CACHE PATH
    "Prefix holding the static Windows libcurl, nghttp2 and utf8proc (scripts/windows-deps.sh)")
# try_compile projects run this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOL_WINDEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOL_MINGW_TRIPLE})
if(ZOL_WINDEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZOL_WINDEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything static: the C and C++ runtimes and winpthreads are linked in, so the executable
# needs only DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run the executables under Wine through the launcher in the tree.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
                         "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/zol-wine" ABSOLUTE)
endif()

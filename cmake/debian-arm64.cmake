# Cross-build for Debian on arm64 (aarch64) on an x86-64 Debian machine, with Debian's multiarch:
# the cross compiler from crossbuild-essential-arm64 and the :arm64 development packages
# (libcurl4-openssl-dev, zlib1g-dev, libutf8proc-dev, libgtest-dev) installed beside the
# machine's own, under /usr/lib/aarch64-linux-gnu.
#
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install crossbuild-essential-arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64 \
#                   libutf8proc-dev:arm64 libgtest-dev:arm64 qemu-user-static
#   cmake -S . -B build-arm64 --toolchain cmake/debian-arm64.cmake
#   cmake --build build-arm64 --target package    # build-arm64/zol_<version>_arm64.deb
#
# Tests run the arm64 programs under qemu-user-static, which finds arm64's dynamic loader and
# libraries where multiarch put them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ZOL_DEBIAN_ARCH arm64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_AR aarch64-linux-gnu-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB aarch64-linux-gnu-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")

# Headers and libraries of the arm64 packages only; the machine's own programs.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
endif()

# The portable Linux build for arm64, cross-built with Debian's aarch64 gcc: see
# cmake/linux-musl.cmake. Tests and test discovery run the programs under qemu-user-static,
# which needs nothing else for a static program.
set(ZOL_MUSL_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
endif()

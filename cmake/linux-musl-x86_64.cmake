# The portable Linux build for x86-64: see cmake/linux-musl.cmake.
set(ZOL_MUSL_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)

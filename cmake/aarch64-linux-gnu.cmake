# Cross-compiling for 64-bit Arm Linux (Debian's arm64) with Debian's
# g++-aarch64-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triple aarch64-linux-gnu)
set(cross_emulator qemu-aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)

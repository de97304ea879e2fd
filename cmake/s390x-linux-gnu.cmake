# Cross-compiling for 64-bit IBM Z Linux (Debian's s390x), a big-endian
# machine, with Debian's g++-s390x-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triple s390x-linux-gnu)
set(cross_emulator qemu-s390x)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)

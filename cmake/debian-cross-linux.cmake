# What the Linux cross builds share: Debian's cross compiler and libraries
# for CMAKE_SYSTEM_PROCESSOR (set by the toolchain file that includes this),
# and qemu-user to run the tests. qemu is started by name, with the target's
# libraries as the root its loader looks in, so that nothing depends on the
# host running foreign programs by itself (binfmt_misc).
set(CMAKE_SYSTEM_NAME Linux)
set(target_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${target_triple}-gcc)
set(CMAKE_CXX_COMPILER ${target_triple}-g++)
set(CMAKE_STRIP ${target_triple}-strip)
set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# pkg-config must not offer the host's libraries (libfuse3) to the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${target_triple}/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${target_triple})
set(BOOKLEARN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")

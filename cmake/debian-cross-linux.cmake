# What the Linux cross builds share, for the toolchain file that includes
# this once it has set CMAKE_SYSTEM_PROCESSOR, cross_triple (Debian's name
# for the target: its compiler is g++-${cross_triple}) and cross_emulator
# (qemu-user's program for it). The tests start qemu by name, with the
# target's libraries as the root its loader looks in, so that nothing
# depends on the host running foreign programs by itself (binfmt_misc).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
set(CMAKE_STRIP ${cross_triple}-strip)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# pkg-config must not offer the host's libraries (libfuse3) to the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${cross_triple}/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${cross_emulator} -L /usr/${cross_triple})
set(BOOKLEARN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")

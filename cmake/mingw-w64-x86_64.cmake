# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads),
# linked statically so the programs need no DLLs, and run under Wine, quiet,
# with a prefix of the tests' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Wine makes the prefix, its Windows folders (about 700 MB), on its first
# start. It is kept in the user's cache, out of the build folder, so that every
# build and fresh clone shares one; and apart from ~/.wine, so that the tests
# neither change nor depend on it.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(wine_cache "$ENV{XDG_CACHE_HOME}")
elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(wine_cache "$ENV{HOME}/.cache")
else()
    set(wine_cache "${CMAKE_BINARY_DIR}")
endif()
set(BOOKLEARN_WINEPREFIX "${wine_cache}/booklearn/wine" CACHE PATH "Wine's prefix for the tests")
get_filename_component(wine_parent "${BOOKLEARN_WINEPREFIX}" DIRECTORY)
file(MAKE_DIRECTORY "${wine_parent}")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh ${BOOKLEARN_WINEPREFIX})
set(BOOKLEARN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(CMAKE_STRIP x86_64-w64-mingw32-strip)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain. The posix
# variant of the compilers is the one whose C++ library has std::thread and
# std::mutex. Programs built for the target run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(target x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${target}-g++-posix)
set(CMAKE_RC_COMPILER ${target}-windres)

# The C and C++ runtimes and winpthreads go into each DLL and program. A DLL
# without export declarations (the simulated HAL) exports all its functions,
# but never those of the runtimes linked into it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "-static -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libpthread.a:libwinpthread.a")

set(CMAKE_FIND_ROOT_PATH /usr/${target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ORLIX_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(ORLIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORLIX_WINE})
endif()

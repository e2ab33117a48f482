# What every cross-build for Linux on another architecture shares: Debian's
# cross compiler for ORLIX_TARGET_TRIPLE with its sysroot under /usr/<triple>,
# libraries, headers and packages found in that sysroot only, and the target's
# programs run under QEMU's user-mode emulator ORLIX_QEMU with the same sysroot,
# so the same CTest suite runs on the build machine. The including toolchain
# file sets ORLIX_TARGET_TRIPLE, ORLIX_QEMU, CMAKE_SYSTEM_PROCESSOR and, where
# the target's processor needs them, ORLIX_TARGET_FLAGS first.
set(CMAKE_SYSTEM_NAME Linux)

set(ORLIX_TARGET_SYSROOT /usr/${ORLIX_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${ORLIX_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORLIX_TARGET_TRIPLE}-g++)
# GCC notes every std::vector growth in asio that its parameter passing
# changed in an earlier GCC release; it concerns linking with code built
# before that compiler, which nothing here is.
set(CMAKE_C_FLAGS_INIT "${ORLIX_TARGET_FLAGS} -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "${ORLIX_TARGET_FLAGS} -Wno-psabi")

set(CMAKE_FIND_ROOT_PATH ${ORLIX_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${ORLIX_QEMU} -L ${ORLIX_TARGET_SYSROOT})

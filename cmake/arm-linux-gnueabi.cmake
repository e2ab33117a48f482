# Cross-build for the robot controller's architecture: 32-bit little-endian ARM
# Linux with the soft-float calling convention, as the robot's own toolchain
# builds. Code is generated for the sysroot's baseline (Debian's armel), which
# the robot's ARMv7 runs: the sysroot's libstdc++ is built for that baseline,
# and targeting ARMv7 here would make the headers expect lock-free atomics the
# library does not provide. Tests run under QEMU's user-mode emulator with the
# cross sysroot, so the same CTest suite runs on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ORLIX_TARGET_TRIPLE arm-linux-gnueabi)
set(ORLIX_TARGET_SYSROOT /usr/${ORLIX_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${ORLIX_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORLIX_TARGET_TRIPLE}-g++)
# GCC notes every std::vector growth in asio that its parameter passing
# changed in GCC 7.1; it concerns linking with code built before that
# compiler, which nothing here is.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

set(CMAKE_FIND_ROOT_PATH ${ORLIX_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ORLIX_TARGET_SYSROOT})

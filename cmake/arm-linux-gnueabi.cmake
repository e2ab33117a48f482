# Cross-build for the robot controller's architecture: 32-bit little-endian ARM
# Linux with the soft-float calling convention, as the robot's own toolchain
# builds. Code is generated for the sysroot's baseline (Debian's armel,
# ARMv5TE), which the robot's Cortex-A9 runs, and programs run under QEMU
# emulating that processor. The package's library for the robot is built for
# the Cortex-A9 and the robot image's glibc by roborio.cmake, with Zig.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORLIX_TARGET_TRIPLE arm-linux-gnueabi)
set(ORLIX_QEMU qemu-arm -cpu cortex-a9)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

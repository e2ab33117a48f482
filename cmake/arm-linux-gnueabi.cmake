# Cross-build for the robot controller's architecture: 32-bit little-endian ARM
# Linux with the soft-float calling convention, as the robot's own toolchain
# builds. Code is generated for the sysroot's baseline (Debian's armel), which
# the robot's ARMv7 runs: the sysroot's libstdc++ is built for that baseline,
# and targeting ARMv7 here would make the headers expect lock-free atomics the
# library does not provide.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORLIX_TARGET_TRIPLE arm-linux-gnueabi)
set(ORLIX_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

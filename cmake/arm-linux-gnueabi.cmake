# Cross-build for the robot controller: 32-bit little-endian ARM Linux with the
# soft-float calling convention (Debian's armel sysroot, whose glibc and
# libstdc++ use that convention too). Code is generated for the robot's
# processor, a Cortex-A9 with VFPv3 and NEON, as WPILib's own roboRIO toolchain
# generates it: floating point in hardware registers, passed between functions
# in integer registers (softfp), atomics as ARMv7 instructions. The sysroot's
# libraries, built for the ARMv5TE baseline, run on that processor unchanged.
# Programs run under QEMU emulating that processor.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORLIX_TARGET_TRIPLE arm-linux-gnueabi)
set(ORLIX_TARGET_FLAGS "-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=softfp")
set(ORLIX_QEMU qemu-arm -cpu cortex-a9)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

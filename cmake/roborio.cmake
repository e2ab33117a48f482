# Cross-build for the roboRIO itself: the 32-bit ARM toolchain of
# arm-linux-gnueabi.cmake, with code generated for the robot's processor, a
# Cortex-A9 with VFPv3 and NEON, as WPILib's own roboRIO toolchain generates it:
# floating point in hardware registers, passed between functions in integer
# registers (softfp, the armel calling convention the sysroot's libraries and
# the robot's use), atomics as ARMv7 instructions. The package's linuxathena
# library is built with it. The sysroot's libstdc++ is built for armel's
# ARMv5TE baseline, so code built here must not use <future>, whose header
# expects futex functions of a libstdc++ built for ARMv7 (the library does
# not; several tests do, so the test suites build with arm-linux-gnueabi.cmake).
set(ORLIX_TARGET_FLAGS "-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=softfp")
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

# Cross-build for the roboRIO itself, with Zig (zig-cross.cmake): 32-bit ARM
# Linux with the soft-float calling convention, code generated for the
# robot's processor, a Cortex-A9 with VFPv3 and NEON, as WPILib's own roboRIO
# toolchain generates it: floating point in hardware registers, passed
# between functions in integer registers (softfp, the calling convention of
# the robot's libraries), atomics as ARMv7 instructions. The package's
# linuxathena library is built with it.
#
# It is linked against the robot image's own C library version, glibc 2.24
# (docs/platforms.md says where that figure comes from): Zig links against
# stubs holding exactly the symbols and symbol versions of that release, so a
# function the image lacks fails the link, and its libc++, built for that
# glibc and linked into the library with its symbols hidden, needs no C++
# runtime on the robot. Debian's cross toolchain (arm-linux-gnueabi.cmake,
# which the QEMU test suite builds with) has glibc 2.36 and a libstdc++
# configured for it, whose libraries need symbol versions the image lacks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORLIX_ZIG_TARGET arm-linux-gnueabi.2.24)
set(ORLIX_TARGET_FLAGS "-mcpu=cortex_a9")
include(${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake)
# Zig builds libc++ with its debug information, ten times the size of the
# library's code. The library deployed to the robot leaves it out (Zig's
# linker drops the static symbol table with it; the exported names stay).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--strip-debug")

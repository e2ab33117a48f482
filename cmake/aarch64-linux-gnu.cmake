# Cross-build for 64-bit ARM Linux (the next robot controllers and most
# coprocessors), with Debian's arm64 sysroot.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORLIX_TARGET_TRIPLE aarch64-linux-gnu)
set(ORLIX_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

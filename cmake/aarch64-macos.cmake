# Cross-build for macOS on Apple processors (arm64) with Zig.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(ORLIX_MACOS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)

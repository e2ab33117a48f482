# Cross-build for macOS on Intel processors (x86_64) with Zig.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORLIX_MACOS_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)

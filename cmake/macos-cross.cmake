# What the cross-builds for macOS share: Zig's compilers (zig-cross.cmake) for
# the target ORLIX_MACOS_ARCH-macos with the oldest macOS the build supports,
# and LLVM's tool for Mach-O install names. Zig carries the macOS C headers,
# so no Apple SDK is needed. The including toolchain file sets
# ORLIX_MACOS_ARCH and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Darwin)
# macOS 11 is the first with Apple processors; both architectures share it.
set(ORLIX_MACOS_MINIMUM 11.0)
set(ORLIX_ZIG_TARGET ${ORLIX_MACOS_ARCH}-macos.${ORLIX_MACOS_MINIMUM})
include(${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake)

# The SDK and deployment target CMake would ask Xcode for: the target above says both.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
# CMake takes a macOS it cannot ask for its version (sw_vers) for one without
# run paths, and clears the run-path flag after reading this file. macOS 11
# has them: this file is read again after the platform's rules to set it, so
# libraries are named @rpath/NAME and programs find them by run path.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_FILE})
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")

set(CMAKE_INSTALL_NAME_TOOL ${llvm_bin}/llvm-install-name-tool CACHE FILEPATH "")

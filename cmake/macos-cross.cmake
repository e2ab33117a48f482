# What the cross-builds for macOS share: Zig's C and C++ compilers (through the
# drivers in cmake/zig/, which find zig on PATH or as ORLIX_ZIG), for the
# target ORLIX_MACOS_ARCH-macos with the oldest macOS the build supports, and
# LLVM's tools for Mach-O archives and install names. Zig carries the macOS C
# headers and builds libc++ for the target itself, so no SDK is needed; no
# library or package of the build machine is found for the target. Programs
# built here cannot run here. The including toolchain file sets
# ORLIX_MACOS_ARCH and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Darwin)
# macOS 11 is the first with Apple processors; both architectures share it.
set(ORLIX_MACOS_MINIMUM 11.0)
set(ORLIX_MACOS_TARGET ${ORLIX_MACOS_ARCH}-macos.${ORLIX_MACOS_MINIMUM})

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-c++)
# The target is named on every command line, so a compiler cache keeps the
# two architectures' objects apart. CMake identifies the compiler by linking a
# program, for which zig builds libc++ in the optimization mode of that link:
# -O3, the release builds' mode, makes it the libc++ their own links use, so a
# fresh machine builds one libc++ per architecture, not two.
set(CMAKE_C_FLAGS_INIT "-target ${ORLIX_MACOS_TARGET} -O3")
set(CMAKE_CXX_FLAGS_INIT "-target ${ORLIX_MACOS_TARGET} -O3")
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

find_program(llvm_config NAMES llvm-config llvm-config-14 REQUIRED)
execute_process(COMMAND ${llvm_config} --bindir OUTPUT_VARIABLE llvm_bin OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_AR ${llvm_bin}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${llvm_bin}/llvm-ranlib CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL ${llvm_bin}/llvm-install-name-tool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/no-macos-sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CMake's checks compile only: a link would have zig build libc++ once more,
# in the checks' optimization mode.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

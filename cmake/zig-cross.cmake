# What every cross-build with Zig shares: Zig's C and C++ compilers (through
# the drivers in cmake/zig/, which find zig as ORLIX_ZIG or on PATH;
# scripts/cmake-zig sets it) for the target ORLIX_ZIG_TARGET, code generated
# with ORLIX_TARGET_FLAGS, and LLVM's archive tools. Zig carries the target's
# C library headers and link stubs and builds libc++ for the target itself,
# linked into each library and program, so no SDK or sysroot is needed and no
# library or package of the build machine is found for the target. Programs
# built here do not run here. The including toolchain file sets
# CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR, ORLIX_ZIG_TARGET and, where the
# target's processor needs them, ORLIX_TARGET_FLAGS first.
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-c++)
# The target is named on every command line, so a compiler cache keeps the
# targets' objects apart. CMake identifies the compiler by linking a program,
# for which zig builds libc++ in the optimization mode of that link: -O3, the
# release builds' mode, makes it the libc++ their own links use, so a fresh
# machine builds one libc++ per target, not two.
set(CMAKE_C_FLAGS_INIT "-target ${ORLIX_ZIG_TARGET} ${ORLIX_TARGET_FLAGS} -O3")
set(CMAKE_CXX_FLAGS_INIT "-target ${ORLIX_ZIG_TARGET} ${ORLIX_TARGET_FLAGS} -O3")

find_program(llvm_config NAMES llvm-config llvm-config-14 REQUIRED)
execute_process(COMMAND ${llvm_config} --bindir OUTPUT_VARIABLE llvm_bin OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_AR ${llvm_bin}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${llvm_bin}/llvm-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/no-target-sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CMake's checks compile only: a link would have zig build libc++ once more,
# in the checks' optimization mode.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

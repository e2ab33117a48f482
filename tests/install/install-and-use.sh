#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks the layout, and uses the
# package the three ways a project does: a CMake project with find_package, a
# compiler run with pkg-config, and a Java program with the jar. Each of them
# starts and stops the library, which listens on port 7244 while it runs.
#   install-and-use.sh BUILD_DIR CXX JAVAC JAVA VERSION
set -euo pipefail
build=$1 cxx=$2 javac=$3 java=$4 version=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs a consumer, which must print the version and exit with 0: a consumer
# that prints it and then crashes on its way out fails too.
#   expect_version NAME COMMAND...
expect_version() {
  local name=$1 printed status=0
  shift
  printed=$("$@") || status=$?
  [ "$status" -eq 0 ] || fail "$name printed '$printed' and exited with status $status"
  [ "$printed" = "$version" ] || fail "$name printed '$printed', expected '$version'"
  echo "ok: $name started and stopped OrlixCore $printed"
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# The layout: the exported header alone, the versioned library with its links,
# the package files, the jar and the tools.
[ "$(ls "$prefix/include")" = "OrlixCore.h" ] || fail "include/ holds $(ls "$prefix/include")"
lib=$prefix/lib
major=${version%%.*}
[ -f "$lib/libOrlixCore.so.$version" ] && [ ! -L "$lib/libOrlixCore.so.$version" ] || fail "no libOrlixCore.so.$version"
[ "$(readlink "$lib/libOrlixCore.so.$major")" = "libOrlixCore.so.$version" ] || fail "libOrlixCore.so.$major link"
[ "$(readlink "$lib/libOrlixCore.so")" = "libOrlixCore.so.$major" ] || fail "libOrlixCore.so link"
for file in lib/cmake/OrlixCore/OrlixCoreConfig.cmake lib/cmake/OrlixCore/OrlixCoreConfigVersion.cmake \
            lib/pkgconfig/OrlixCore.pc share/java/orlixcore-$version.jar bin/orlix-flash bin/orlix-sim; do
  [ -e "$prefix/$file" ] || fail "$file not installed"
done
echo "ok: layout"

# CMake: find_package(OrlixCore 2024.3) and the imported target.
cmake -S "$here/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
expect_version "find_package consumer" "$work/cmake-consumer/consumer"

# A version of another year is refused.
if cmake -S "$here/consumer" -B "$work/cmake-other-year" -DCMAKE_PREFIX_PATH="$prefix" \
         -DCMAKE_CXX_COMPILER="$cxx" -DWANTED_VERSION=$((major + 1)) >/dev/null 2>&1; then
  fail "find_package(OrlixCore $((major + 1))) accepted version $version"
fi
echo "ok: find_package refuses version $((major + 1))"

# pkg-config.
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion OrlixCore)" = "$version" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046  # the flags are separate words
"$cxx" -o "$work/pkg-config-consumer" "$here/consumer/main.cpp" $(pkg-config --cflags --libs OrlixCore) \
       -Wl,-rpath,"$(pkg-config --variable=libdir OrlixCore)"
expect_version "pkg-config consumer" "$work/pkg-config-consumer"

# Java: the jar on the class path, the library directory as java.library.path.
jar=$prefix/share/java/orlixcore-$version.jar
"$javac" -Xlint:all -Werror -d "$work/java" -cp "$jar" "$here/Consumer.java"
expect_version "Java consumer" "$java" -Djava.library.path="$lib" -cp "$jar:$work/java" Consumer

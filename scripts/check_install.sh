#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds the example hosts against
# it both ways: through the CMake package and through pkg-config, as C and as C++.
# Then runs each example that needs no arguments.
#   scripts/check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci-64}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "--- examples through the CMake package"
cmake -S examples -B "$prefix/examples-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/examples-cmake" -j "$(nproc)" >/dev/null

echo "--- examples through pkg-config, as C99 and as C++"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig"
flags=$(pkg-config --cflags --libs mpgdmux)
libdir=$(pkg-config --variable=libdir mpgdmux)
mkdir -p "$prefix/examples-pc"
for source in examples/*.c; do
  name=$(basename "$source" .c)
  cc -std=c99 -Wall -Wextra -Werror "$source" $flags -o "$prefix/examples-pc/$name"
  c++ -x c++ -std=c++17 -Wall -Wextra -Werror -Wno-missing-field-initializers "$source" $flags -o "$prefix/examples-pc/$name-cxx"
done

echo "--- running examples"
LD_LIBRARY_PATH="$libdir" "$prefix/examples-pc/new_instance" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/examples-pc/new_instance-cxx" >/dev/null
"$prefix/examples-cmake/example_new_instance" >/dev/null
test -f "$prefix/include/mpgdmux.h"
ls "$libdir"/libmpgdmux.so.1 "$libdir"/libmpgdmux.a >/dev/null
echo "install check passed"

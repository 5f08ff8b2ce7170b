#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds the example hosts against
# it both ways: through the CMake package and through pkg-config, as C and as C++.
# Then runs each example on the bundled samples and fixtures and checks what it
# prints or writes against the mpgdmux command and the fixtures' references.
#   scripts/check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci/64}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "--- the installed command starts with a clean environment"
# Nothing but the install's own runtime path may find the library.
env -i "$prefix/bin/mpgdmux" --version | grep -q "^mpgdmux " ||
  { echo "check_install: the installed mpgdmux does not start on its own" >&2; exit 1; }
env -i "$prefix/bin/mpgdmux" info samples/two_programs.ts >/dev/null ||
  { echo "check_install: the installed mpgdmux cannot read a sample" >&2; exit 1; }
grep -q "^License: MIT" "$(find "$prefix" -name mpgdmux.pc)" ||
  { echo "check_install: the pkg-config file carries no licence" >&2; exit 1; }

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

echo "--- running examples on the bundled samples"
export LD_LIBRARY_PATH="$libdir"
tool="$prefix/bin/mpgdmux"
scripts/check_examples.sh "$tool" "$prefix/examples-pc/%s" "$prefix/examples-pc/%s-cxx" \
  "$prefix/examples-cmake/example_%s"
fail() { echo "check_install: $*" >&2; exit 1; }

test -f "$prefix/include/mpgdmux.h"
test -f "$prefix/share/man/man1/mpgdmux.1" || fail "the man page is not installed"
"$tool" --version | grep -q "^mpgdmux " || fail "the installed mpgdmux does not run"
ls "$libdir"/libmpgdmux.so.1 "$libdir"/libmpgdmux.a >/dev/null
echo "install check passed"

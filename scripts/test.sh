#!/usr/bin/env bash
# The whole test suite: the 64-bit build, the 32-bit build and a sanitizer build,
# each warning-free (-Werror) and each running every test.
#   scripts/test.sh            all three
#   scripts/test.sh 64|32|asan one of them
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
which=${1:-all}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

run() {
  local name=$1; shift
  echo "=== $name build ==="
  cmake -S . -B "build-ci/$name" "${generator[@]}" -DMPGDMUX_WERROR=ON "$@" >/dev/null
  cmake --build "build-ci/$name" -j "$jobs"
  ctest --test-dir "build-ci/$name" -j "$jobs" --output-on-failure
}

if [[ $which == all || $which == 64 ]]; then
  run 64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
  scripts/check_install.sh build-ci/64
fi
if [[ $which == all || $which == 32 ]]; then
  run 32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
      -DMPGDMUX_GTEST_FROM_SOURCE=ON -DMPGDMUX_BUILD_EXAMPLES=OFF
fi
if [[ $which == all || $which == asan ]]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DMPGDMUX_SANITIZE=address,undefined
fi
echo "=== all requested builds passed ==="

#!/usr/bin/env bash
# The Python package's tests against a finished build: the build directory must
# hold libmpgdmux.so.1 and the mpgdmux command. The package's C extension is
# built in place first (python/mpgdmux/_hotpath*.so, with Debian's python3-dev).
#   scripts/test_python.sh [BUILD_DIR]      (default build-ci/64)
# Needs Debian's python3-pytest, python3-numpy and python3-matplotlib (the
# examples), and python3-venv for the pip install check. PYTHON names the
# interpreter; by default the first of python3 and /usr/bin/python3 that has
# pytest (the Debian packages belong to /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-ci/64}" && pwd)
[[ -e $build/libmpgdmux.so.1 && -x $build/mpgdmux ]] \
  || { echo "test_python: $build has no libmpgdmux.so.1 and mpgdmux; build it first (scripts/test.sh 64)" >&2; exit 1; }
python=${PYTHON:-}
if [[ -z $python ]]; then
  for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c "import pytest" >/dev/null 2>&1; then python=$candidate; break; fi
  done
fi
[[ -n $python ]] || { echo "test_python: no python3 with pytest (Debian package python3-pytest)" >&2; exit 1; }
export MPGDMUX_BUILD=$build MPGDMUX_LIBRARY=$build/libmpgdmux.so.1 MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1
echo "=== Python tests ($("$python" --version 2>&1), $build) ==="
if ! built=$(cd python && "$python" setup.py -q build_ext --inplace 2>&1); then
  echo "$built" >&2
  echo "test_python: the C extension did not build (Debian package python3-dev)" >&2
  exit 1
fi
timeout=()
"$python" -c "import pytest_timeout" >/dev/null 2>&1 && timeout=(--timeout=30)   # Debian's python3-pytest-timeout
exec "$python" -m pytest -q -p no:cacheprovider "${timeout[@]}" python/tests

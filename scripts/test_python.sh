#!/usr/bin/env bash
# The Python package's tests against a finished build: the build directory must
# hold libmpgdmux.so.1 and the mpgdmux command (this script builds nothing).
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
exec "$python" -m pytest -q -p no:cacheprovider python/tests

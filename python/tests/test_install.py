"""The package installs offline with pip into a fresh virtual environment and
finds the library beside itself, through MPGDMUX_LIBRARY, or says where it looked."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT

CHECK = """
import mpgdmux, sys
print(mpgdmux.__file__)
print(mpgdmux.library().path)
with mpgdmux.open(sys.argv[1]) as src:
    print(len(src.streams), sum(len(r.payload) for r in src.packets(pull=True)))
    print(",".join(s.codec for s in src.streams))  # from the names table the package ships
"""


def run(python, env, *args, cwd):
    return subprocess.run([str(python), *args], cwd=cwd, env=env, capture_output=True, text=True)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MPGDMUX_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


@pytest.mark.timeout(180)  # pip compiles the extension
def test_pip_install_in_a_fresh_venv(tmp_path):
    try:
        import ensurepip  # noqa: F401  (Debian's python3-venv)
    except ImportError:
        pytest.skip("no venv with pip here (Debian package python3-venv)")
    # the package and the public header its extension includes, as in the source tree
    shutil.copytree(ROOT / "python", tmp_path / "src" / "python", ignore=shutil.ignore_patterns(
        "__pycache__", "build", "*.egg-info", "tests", "*.so"))
    shutil.copytree(ROOT / "include", tmp_path / "src" / "include")
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], capture_output=True,
                          text=True)
    if made.returncode != 0:
        pytest.skip("python3 -m venv failed: %s" % made.stderr[-300:])
    python = venv / "bin" / "python"
    installed = run(python, clean_env(), "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                    str(tmp_path / "src" / "python"), cwd=tmp_path)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    library = os.environ["MPGDMUX_LIBRARY"]
    out = run(python, clean_env(MPGDMUX_LIBRARY=library), "-c", CHECK, str(ROOT / "samples/two_programs.ts"),
              cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    package, found, counts, codecs = out.stdout.splitlines()
    assert package.startswith(str(venv)) and found == library and counts == "4 94023"
    assert codecs == "mpeg2video,mp2,mpeg2video,mp2"
    module = run(python, clean_env(MPGDMUX_LIBRARY=library), "-m", "mpgdmux", str(ROOT / "samples/two_programs.ts"),
                 cwd=tmp_path)
    assert module.returncode == 0 and "MPEG-2 transport stream" in module.stdout


def test_library_beside_the_package_comes_first(tmp_path):
    shutil.copytree(ROOT / "python" / "mpgdmux", tmp_path / "mpgdmux", ignore=shutil.ignore_patterns("__pycache__"))
    beside = tmp_path / "mpgdmux" / "libmpgdmux.so.1"
    shutil.copy(os.environ["MPGDMUX_LIBRARY"], beside)
    out = run(sys.executable, clean_env(PYTHONPATH=str(tmp_path), MPGDMUX_LIBRARY="/nonexistent/libmpgdmux.so.1"),
              "-c", CHECK, str(ROOT / "samples/two_programs.ts"), cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[1] == str(beside)


def test_no_library_says_where_it_looked(tmp_path):
    shutil.copytree(ROOT / "python" / "mpgdmux", tmp_path / "mpgdmux", ignore=shutil.ignore_patterns("__pycache__"))
    env = clean_env(PYTHONPATH=str(tmp_path), MPGDMUX_LIBRARY="/nonexistent/libmpgdmux.so.1")
    out = run(sys.executable, env, "-c", "import mpgdmux; mpgdmux.library()", cwd=tmp_path)
    if out.returncode == 0:
        pytest.skip("the system's loader finds an installed libmpgdmux.so.1")
    assert "LibraryNotFound" in out.stderr and "/nonexistent/libmpgdmux.so.1 (no such file)" in out.stderr
    assert "set MPGDMUX_LIBRARY" in out.stderr
    # importing needs no library: the module works for the catalogue printer's --help
    assert run(sys.executable, env, "-m", "mpgdmux", "--help", cwd=tmp_path).returncode == 0

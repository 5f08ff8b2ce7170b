"""The Python tests run against a build of the library and the mpgdmux command.

MPGDMUX_BUILD names the build directory (default build-ci/64 of the source
tree); MPGDMUX_LIBRARY, when not set, becomes that directory's
libmpgdmux.so.1. The package is imported from python/ of the source tree.
"""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MPGDMUX_BUILD", ROOT / "build-ci" / "64")).resolve()
TOOL = BUILD / "mpgdmux"
os.environ.setdefault("MPGDMUX_LIBRARY", str(BUILD / "libmpgdmux.so.1"))
sys.path.insert(0, str(ROOT / "python"))

# Every source file of the C suite's fixtures, and the settings some are opened with.
_MEDIA_DIRS = ["samples", "tests/data", "tests/data/index", "tests/data/dvd/VIDEO_TS", "tests/data/mzl",
               "tests/data/fuzz_dvd"]
_NOT_MEDIA = {".txt", ".sh", ".md"}
_SETTINGS = {
    # (file, python settings, command flags)
    "tests/data/dvd/VIDEO_TS/VTS_01_0.IFO": [({}, []), ({"dvd_title": 2}, ["--dvd-title", "2"])],
}


def media_files():
    files = []
    for d in _MEDIA_DIRS:
        for f in sorted((ROOT / d).iterdir()):
            if f.is_file() and f.suffix not in _NOT_MEDIA:
                files.append(str(f.relative_to(ROOT)))
    return files


def fixture_cases():
    """(file, settings, flags) for every fixture file."""
    cases = []
    for f in media_files():
        for settings, flags in _SETTINGS.get(f, [({}, [])]):
            cases.append(pytest.param(f, settings, flags, id=f + ("".join(" " + x for x in flags))))
    return cases


def run_tool(*args, check=True):
    if not TOOL.exists():
        pytest.skip("no mpgdmux command in %s (set MPGDMUX_BUILD)" % BUILD)
    result = subprocess.run([str(TOOL)] + [str(a) for a in args], cwd=ROOT, capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError("mpgdmux %s failed: %s" % (" ".join(map(str, args)), result.stderr.decode()))
    return result


class Tool:
    """The mpgdmux command's view of a fixture, cached for the session."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.cache = {}

    def _cached(self, key, make):
        if key not in self.cache:
            self.cache[key] = make()
        return self.cache[key]

    def info(self, path, flags=()):
        """The info --json document, or None with the command's messages when it refuses the file."""
        def make():
            r = run_tool("info", "--json", *flags, path, check=False)
            if r.returncode != 0:
                # The library's messages, folded into the command's line: (the library: "a"; "b")
                folded = re.search(r' \(the library: (".*")\)$', r.stderr.decode().rstrip("\n"))
                return None, re.findall(r'"([^"]*)"', folded.group(1)) if folded else []
            return json.loads(r.stdout), []
        return self._cached(("info", path, tuple(flags)), make)

    def demux(self, path, flags=()):
        """{(program, stream): payload bytes} as `mpgdmux demux -o DIR` writes them (every catalogue stream
        unless flags select some; b"" for one that delivered nothing and so has no file)."""
        def make():
            out = self.tmp / ("demux%d" % len(self.cache))
            every = [] if "-s" in flags or "-p" in flags else ["--all"]
            doc = json.loads(run_tool("demux", "--json", *every, *flags, path, "-o", out).stdout)
            # Outputs with from_byte are streams a later PMT brings in, read from a part of the file.
            return {(o["program"], o["stream"]): Path(o["path"]).read_bytes() if o["path"] else b""
                    for o in doc["outputs"] if "from_byte" not in o}
        return self._cached(("demux", path, tuple(flags)), make)

    def records(self, path, flags=()):
        """{(program, stream): [record fields]} from `mpgdmux demux --packets`."""
        def make():
            r = run_tool("demux", "--packets", "--null", *flags, path)
            out = {}
            for line in r.stdout.decode().splitlines():
                d = json.loads(line)
                out.setdefault((d["program"], d["stream"]), []).append(
                    (d["packet_position"], d["payload_position"], d["pts"], d["size"], d["flags"],
                     bytes.fromhex(d["header"].replace(" ", "")), d["audio_payload_size"]))
            return out
        return self._cached(("records", path, tuple(flags)), make)

    def index_csv(self, path, video):
        def make():
            lines = run_tool("index", "--csv", *(["--video"] if video else []), path).stdout.decode().splitlines()
            return lines
        return self._cached(("index", path, video), make)


@pytest.fixture(scope="session")
def tool(tmp_path_factory):
    return Tool(tmp_path_factory.mktemp("tool"))


@pytest.fixture(scope="session")
def root():
    return ROOT


def pytest_configure(config):
    # Without Debian's python3-pytest-timeout the per-test limits are not kept,
    # and their marks must still be known.
    config.addinivalue_line("markers", "timeout(seconds): the time limit of a test (python3-pytest-timeout)")

"""python3 -m mpgdmux FILE says what `mpgdmux info FILE` says: the same standard
output, the same messages on standard error and the same exit status, for every
file of samples/ and tests/data (MPEG or not), for names that are no readable
file, and with --json the same document."""
import json
import os
import subprocess
import sys

import pytest

from conftest import ROOT, TOOL, media_files, run_tool


def _module(*args, stdout=subprocess.PIPE):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-m", "mpgdmux", *map(str, args)], cwd=ROOT, env=env, stdout=stdout,
                          stderr=subprocess.PIPE)


def _every_file():
    names = set(media_files())
    for d in ("samples", "tests/data"):
        names.update(str(f.relative_to(ROOT)) for f in (ROOT / d).iterdir() if f.is_file())
    return sorted(names)


def _crc32(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def _section(head, body):
    section = head[:1] + bytes([0xB0 | (len(body) + 9) >> 8 & 0x0F, (len(body) + 9) & 0xFF]) + head[3:8] + body
    return section + _crc32(section).to_bytes(4, "big")


def _with_network_entry(ts):
    """The transport stream with a PAT entry of program_number 0 (network PID 0x10) put before its programs,
    and after each PAT a network information section on that PID."""
    out, counter = bytearray(), 0
    for at in range(0, len(ts), 188):
        packet = ts[at:at + 188]
        if ((packet[1] & 0x1F) << 8 | packet[2]) != 0:
            out += packet
            continue
        start = 5 + packet[4]  # after the pointer field
        length = (packet[start + 1] & 0x0F) << 8 | packet[start + 2]
        assert _crc32(packet[start:start + 3 + length]) == 0, "not one whole PAT section in the packet"
        pat = _section(packet[start:start + 8], b"\x00\x00\xE0\x10" + packet[start + 8:start + 3 + length - 4])
        nit = _section(b"\x40\x00\x00\x00\x01\xC1\x00\x00", b"\xF0\x00\xF0\x00")
        out += (packet[:start] + pat).ljust(188, b"\xFF")
        out += (bytes([0x47, 0x40, 0x10, 0x10 | counter]) + b"\x00" + nit).ljust(188, b"\xFF")
        counter = (counter + 1) % 16
    return bytes(out)


@pytest.fixture(scope="module")
def unusual(tmp_path_factory):
    """Names no MPEG reader accepts, and a PAT with a network information entry."""
    d = tmp_path_factory.mktemp("unusual")
    (d / "empty.ts").write_bytes(b"")
    (d / "network.ts").write_bytes(_with_network_entry((ROOT / "samples/two_programs.ts").read_bytes()))
    return d


CASES = ([pytest.param([f], id=f) for f in _every_file()]
         + [pytest.param(args, id=" ".join(args)) for args in (
             ["tests/data/no-such.ts"], ["tests/data"], ["tests/data/dvd/VIDEO_TS"], ["tests/data/dvd/VIDEO_TS/"],
             ["@/empty.ts"], ["@/network.ts"], ["--dvd-title", "2", "tests/data/dvd/VIDEO_TS/VTS_01_0.IFO"],
             ["--dvd-title", "3", "tests/data/dvd/VIDEO_TS/VTS_01_0.IFO"],
             ["--dvd-angle", "2", "tests/data/dvd/VIDEO_TS/VTS_01_0.IFO"],
             ["--dvd-title", "1", "samples/two_programs.ts"])])


@pytest.mark.parametrize("args", CASES)
def test_module_says_what_info_says(unusual, args):
    args = [a.replace("@", str(unusual)) for a in args]
    command, module = run_tool("info", *args, check=False), _module(*args)
    assert (module.stdout.decode(), module.stderr.decode(), module.returncode) == (
        command.stdout.decode(), command.stderr.decode(), command.returncode)
    if args[-1].endswith("network.ts"):
        assert b"program 0: network information" in module.stdout
    if command.returncode == 0:
        command, module = run_tool("info", "--json", *args), _module("--json", *args)
        assert json.loads(module.stdout) == json.loads(command.stdout)


def test_a_full_standard_output_is_said_as_info_says_it():
    if not TOOL.exists():
        pytest.skip("no mpgdmux command in %s" % TOOL.parent)
    with open("/dev/full", "wb") as full:
        command = subprocess.run([str(TOOL), "info", "samples/two_programs.ts"], cwd=ROOT, stdout=full,
                                 stderr=subprocess.PIPE)
        module = _module("samples/two_programs.ts", stdout=full)
    assert command.returncode == 1 and b"cannot write standard output" in command.stderr
    assert (module.stderr, module.returncode) == (command.stderr, command.returncode)

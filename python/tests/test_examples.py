"""The Python examples run on the samples and write what the mpgdmux command writes."""
import os
import subprocess
import sys

import pytest

from conftest import ROOT

EXAMPLES = ROOT / "examples" / "python"


def example(name, *args, cwd=None):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), MPLBACKEND="Agg")
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)], cwd=cwd or ROOT, env=env,
                          capture_output=True, text=True)


def test_list_catalogue(tool):
    out = example("list_catalogue.py", "samples/two_programs.ts")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "samples/two_programs.ts: TS, 109980 bytes, 2 programs"
    doc, _ = tool.info("samples/two_programs.ts")
    pids = [s["pid"] for p in doc["programs"] for s in p["streams"]]
    assert [int(line.split(", pid ")[1].split(",")[0]) for line in lines if line.startswith("  stream ")] == pids
    refused = example("list_catalogue.py", "tests/data/riff_wave.wav")
    assert refused.returncode == 1 and refused.stderr.strip() == "tests/data/riff_wave.wav: Unknown file type"


def test_extract_stream(tool, tmp_path):
    out = example("extract_stream.py", "samples/dvd_ac3.vob", 0, 3, tmp_path / "audio.ac3")
    assert out.returncode == 0, out.stderr
    expected = tool.demux("samples/dvd_ac3.vob")[(0, 3)]
    assert (tmp_path / "audio.ac3").read_bytes() == expected
    assert out.stdout.splitlines()[1].startswith("pull loop: 13 records, %d bytes, pts " % len(expected))


@pytest.mark.parametrize("path,summary", [("tests/data/index/mpeg2_bframes.ts", "2 PIDs, 38 pictures"),
                                          ("tests/data/index/h264_bframes.ts", "1 PIDs, 50 pictures")])
def test_plot_bitrate_gop(tmp_path, path, summary):
    pytest.importorskip("matplotlib")
    png = tmp_path / "picture.png"
    out = example("plot_bitrate_gop.py", path, png)
    assert out.returncode == 0, out.stderr
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 10000
    assert out.stdout == "%s: %s\n" % (png, summary)

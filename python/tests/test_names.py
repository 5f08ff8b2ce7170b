"""Codec names, languages and file extensions: the names table gives the
command and the package the same ones, and they are ffprobe's for the files
ffmpeg, GStreamer and dvdauthor-style muxers make."""
import json

import pytest

import mpgdmux
from mpgdmux._names import names
from conftest import ROOT, run_tool

DVD = "tests/data/dvd/VIDEO_TS/VTS_01_0.IFO"
NAV = ["dvd_nav_packet", "dvd_nav_packet"]

# (file, the codec of each stream in catalogue order); ffprobe names the same,
# except where noted.
CODECS = [
    ("tests/data/ts_two_programs.ts", ["mpeg2video", "mp2", "mpeg2video", "mp2"]),
    ("tests/data/ts_m2ts_h264_ac3.m2ts", ["h264", "ac3"]),
    ("tests/data/ts_m2ts_pcm_bluray.m2ts", ["h264", "pcm_bluray"]),
    ("tests/data/ts_hevc_dts.ts", ["hevc", "dts"]),
    ("tests/data/ts_gst_dts.ts", ["dts"]),
    ("tests/data/ts_codecs.ts", ["hevc", "mp3", "eac3", "opus", "s302m"]),
    ("tests/data/ts_codecs_system_b.ts", ["mpeg4", "ac3", "eac3", "dts"]),
    ("tests/data/ps_mpeg2_mp2.mpg", ["mpeg2video", "mp2"]),
    ("tests/data/ps_mpeg1_mplex.mpg", ["mpeg1video", "mp2"]),
    ("tests/data/ps_gst_h264_map.mpg", ["h264"]),
    ("tests/data/ps_ffmpeg_h264_mp3.vob", ["h264", "mp3"]),
    ("tests/data/ps_dvd_ac3.vob", NAV + ["mpeg2video", "ac3"]),
    ("tests/data/ps_dvd_lpcm24.vob", NAV + ["mpeg2video", "pcm_dvd"]),
    (DVD, ["mpeg2video", "ac3", "mp2", "dvd_subtitle"]),
    ("tests/data/es_mp2_48k_192k.mp2", ["mp2"]),
    ("tests/data/es_mp3_48k.mp3", ["mp3"]),
    ("tests/data/es_mp3_22k_vbr.mp3", ["mp3"]),
    ("tests/data/es_aac.adts", ["aac"]),
    ("tests/data/es_ac3_48k_192k.ac3", ["ac3"]),
    ("tests/data/es_video.h264", ["h264"]),
    ("tests/data/es_video.m1v", ["mpeg1video"]),
    ("tests/data/es_video.m2v", ["mpeg2video"]),
]


def command_streams(path):
    doc = json.loads(run_tool("info", "--json", path).stdout)
    return [s for p in doc["programs"] for s in p["streams"]]


@pytest.mark.parametrize("path,codecs", CODECS, ids=[c[0] for c in CODECS])
def test_command_and_package_name_the_codecs(path, codecs):
    assert [s["codec"] for s in command_streams(path)] == codecs
    with mpgdmux.open(ROOT / path) as src:
        assert [s.codec for s in src.streams] == codecs


def test_languages_come_from_the_descriptors():
    path = "tests/data/ts_codecs.ts"
    assert [s["language"] for s in command_streams(path)] == [None, "eng", "deu", None, None]
    with mpgdmux.open(ROOT / path) as src:
        assert [s.language for s in src.streams] == [None, "eng", "deu", None, None]
    text = run_tool("info", path).stdout.decode()
    assert '(registration "EAC3"; ISO 639 language deu (German))' in text
    assert names().language_name("ger") == names().language_name("de") == "German"


def test_dvd_languages_come_from_the_ifo():
    # make_dvd.sh: <audio lang="en"/><audio lang="de"/><subpicture lang="en"/>, as ffprobe names them
    assert [s["language"] for s in command_streams(DVD)] == [None, "eng", "ger", "eng"]
    with mpgdmux.open(ROOT / DVD) as src:
        assert [s.language for s in src.streams] == [None, "eng", "ger", "eng"]


@pytest.mark.parametrize("path", ["tests/data/ts_codecs.ts", "tests/data/ts_codecs_system_b.ts",
                                  "tests/data/ts_m2ts_pcm_bluray.m2ts",
                                  "tests/data/ps_dvd_ac3.vob", "tests/data/ps_ffmpeg_h264_mp3.vob",
                                  "tests/data/es_mp3_48k.mp3"])
def test_demux_file_names_follow_the_codec(tmp_path, path):
    run_tool("demux", path, "-o", tmp_path)
    with mpgdmux.open(ROOT / path) as src:
        table = names()
        expected = {"p%d-s%d-%s.%s" % (s.program, s.index, table.kinds[int(s.stream_kind)][1],
                                      table.codecs[s.codec][0] if s.codec and table.codecs[s.codec][0] != "-"
                                      else table.kinds[int(s.stream_kind)][2])
                    for s in src.streams}
    assert {f.name for f in tmp_path.iterdir()} == expected


def test_extensions_people_expect(tmp_path):
    run_tool("demux", "tests/data/ts_codecs.ts", "-o", tmp_path)
    assert sorted(f.name for f in tmp_path.iterdir()) == [
        "p0-s0-other.hevc", "p0-s1-mpa.mp3", "p0-s2-other.eac3", "p0-s3-other.opus", "p0-s4-aes3.302m"]


def test_every_row_of_the_table_is_understood():
    table = names()  # an unknown row or condition raises
    assert all(r.codec in table.codecs for r in table.rules)
    assert set(table.kinds) == {int(k) for k in mpgdmux.StreamKind}

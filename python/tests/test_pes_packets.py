"""PES packets against PyAV (Debian's python3-av, libavformat underneath) on
ffmpeg-made files, and against the stream's own payload on every fixture."""
import io

import pytest

import mpgdmux
from conftest import ROOT, media_files

av = pytest.importorskip("av")

TS_VIDEO = ["tests/data/index/h264_bframes.ts", "tests/data/index/h264_interlaced.ts",
            "tests/data/index/mpeg2_bframes.ts", "tests/data/index/mpeg2_interlaced.ts",
            "python/tests/data/hevc_bframes.ts", "tests/data/index/hevc_open_gop.ts", "tests/data/index/hevc_slices.ts",
            "tests/data/ts_hevc_dts.ts"]
OTHER_VIDEO = ["tests/data/ts_m2ts_h264_ac3.m2ts", "tests/data/ps_ffmpeg_h264_mp3.vob", "tests/data/ps_gst_h264_map.mpg", "tests/data/ps_mpeg2_mp2.mpg", "tests/data/ps_dvd_ac3.vob",
               "tests/data/ps_mpeg1_ffmpeg.mpg"]


def pyav_video(path):
    with av.open(str(ROOT / path)) as c:
        return [(p.pos, p.pts, p.dts, p.is_keyframe, bytes(p)) for p in c.demux(c.streams.video[0]) if p.size]


def our_video(path):
    with mpgdmux.open(ROOT / path) as src:
        video = [s for s in src.streams if mpgdmux._source._is_video(s)][0]
        return [(p.pos, p.pts, p.dts, p.keyframe, p.data) for p in src.pes_packets([video])]


def hevc_as_pyav_cuts_it(packets):
    """libavcodec's HEVC parser ends a packet with the first zero byte of the
    next access unit's 4-byte start code: the same bytes, cut one byte later."""
    out = [list(p) for p in packets]
    for this, following in zip(out, out[1:]):
        if following[4].startswith(b"\0\0\0\1"):
            this[4], following[4] = this[4] + b"\0", following[4][1:]
    return [tuple(p) for p in out]


@pytest.mark.parametrize("path", TS_VIDEO)
def test_transport_stream_video_is_pyavs_item_for_item(path):
    theirs, ours = pyav_video(path), our_video(path)
    if "hevc" in path:
        ours = hevc_as_pyav_cuts_it(ours)
    assert len(ours) == len(theirs)
    if all(p[3] is None for p in ours):
        # what keyframe needs, the index's picture classification, is not there for this codec
        assert [p[:3] + p[4:] for p in ours] == [p[:3] + p[4:] for p in theirs]
        pytest.skip("the index does not classify these pictures: keyframe is None")
    for n, (mine, pyav) in enumerate(zip(ours, theirs)):
        assert mine == pyav, "packet %d: %r != %r" % (n, mine[:4], pyav[:4])


@pytest.mark.parametrize("path", OTHER_VIDEO)
def test_m2ts_and_program_stream_video_have_pyavs_bytes_and_times(path):
    theirs, ours = pyav_video(path), our_video(path)
    assert b"".join(p[4] for p in ours) == b"".join(p[4] for p in theirs)
    our_pts, our_dts = {p[1] for p in ours} - {None}, {p[2] for p in ours} - {None}
    their_pts, their_dts = {p[1] for p in theirs} - {None}, {p[2] for p in theirs} - {None}
    if path.endswith(".m2ts"):
        assert (our_pts, our_dts) == (their_pts, their_dts)
    else:
        # PyAV hands out frames and gives a time to each, also to a frame
        # whose PES packet has none; every time of a PES header is PyAV's.
        assert our_pts <= their_pts and our_dts <= their_dts
        assert len(their_pts - our_pts) <= sum(p[1] is None for p in ours)
        assert all(p[3] is None for p in ours)


@pytest.mark.parametrize("path", media_files())
def test_every_streams_pes_packets_are_its_payload(path):
    try:
        src = mpgdmux.open(ROOT / path)
    except mpgdmux.Error:
        pytest.skip("not a source")
    with src:
        packets = list(src.pes_packets())
        assert [p.pos for p in packets] == sorted(p.pos for p in packets)
        # view=True hands out the same packets, data as a view valid for its step
        assert [p[:7] + (bytes(p.data), p.size) for p in src.pes_packets(view=True)] == packets
        for s in src.streams:
            mine = [p for p in packets if (p.program, p.stream) == (s.program, s.index)]
            assert all(p.size == len(p.data) for p in mine)
            if not mpgdmux._source._is_video(s):
                assert all(p.keyframe is True for p in mine)
            payload = io.BytesIO()
            src.extract(s, payload)
            # what comes before a stream's first PES start belongs to no PES packet
            assert payload.getvalue().endswith(b"".join(p.data for p in mine))
            for p in mine:
                assert p.time == (None if p.pts is None else p.pts / 90000)



def test_a_kept_view_raises_after_its_step_and_a_slice_keeps_its_bytes():
    with mpgdmux.open(ROOT / "tests/data/index/h264_bframes.ts") as src:
        expected = [p.data for p in src.pes_packets()]
        loop = src.pes_packets(view=True)
        kept = [next(loop) for _ in range(3)]
        head = kept[2].data[:100]
        assert bytes(kept[2].data) == expected[2] and kept[2].data.readonly
        for p in kept[:2]:
            with pytest.raises(ValueError):
                bytes(p.data)
        rest = [bytes(p.data) for p in loop]
        with pytest.raises(ValueError):
            len(kept[2].data)  # released when the loop ended too
        assert bytes(head) == expected[2][:100] and rest == expected[3:]

"""Stream mode fed in uneven chunks gives what file mode (and the mpgdmux
stream command) gives."""
import itertools
import subprocess

import pytest

import mpgdmux
from conftest import ROOT, TOOL

CHUNKS = [1, 187, 2, 4096, 33, 65536, 7, 1000, 188 * 3 + 5]


def fed_in_chunks(data, selection, kind=None):
    """{selection index: (payload, [pts])} of a StreamDemuxer fed data in CHUNKS."""
    out = {}
    with mpgdmux.StreamDemuxer(kind=kind) as demuxer:
        for s in selection:
            demuxer.add(**s)
        records = []
        at = 0
        for n in itertools.cycle(CHUNKS):
            if at >= len(data):
                break
            records += demuxer.feed(data[at:at + n])
            at += n
        records += demuxer.close()
    for r in records:
        payload, pts = out.setdefault(r.stream, (bytearray(), []))
        payload += r.payload
        if r.pts >= 0:
            pts.append(r.pts)
    return {k: (bytes(v[0]), v[1]) for k, v in out.items()}


def file_mode(path, stream):
    with mpgdmux.open(path) as src:
        records = list(src.packets(streams=[stream]))
    return b"".join(r.payload for r in records), [r.pts for r in records if r.pts >= 0]


STREAM_FILES = ["samples/two_programs.ts", "samples/mpeg1_system.mpg", "tests/data/ts_two_programs.ts",
                "tests/data/index/mpeg2_bframes.ts", "tests/data/index/h264_bframes.ts", "tests/data/ps_mpeg2_mp2.mpg",
                "tests/data/ps_mpeg1_ffmpeg.mpg", "tests/data/ps_dvd_ac3.vob", "tests/data/es_video.m2v",
                "tests/data/es_mp2_48k_192k.mp2", "tests/data/es_ac3_48k_192k.ac3"]


@pytest.mark.parametrize("path", STREAM_FILES)
def test_uneven_chunks_give_file_mode(path):
    path = ROOT / path
    with mpgdmux.open(path) as src:
        container, streams = src.container, src.streams
    if container == mpgdmux.Container.ES:
        selection, chosen = [{}], streams[:1]
    else:
        # Private stream payloads keep their substream byte in stream mode: they
        # are compared with the stream command below.
        chosen = [s for s in streams if container == mpgdmux.Container.TS or s.stream_id not in (0xBD, 0xBF)]
        selection = [{"pid": s.pid} if container == mpgdmux.Container.TS else {"stream_id": s.stream_id}
                     for s in chosen]
    assert chosen
    fed = fed_in_chunks(path.read_bytes(), selection)
    for k, s in enumerate(chosen):
        assert fed[k] == file_mode(path, s), s


@pytest.mark.parametrize("path", ["samples/dvd_ac3.vob", "tests/data/ps_mplex_dvd.vob"])
def test_private_streams_give_the_stream_command(path):
    if not TOOL.exists():
        pytest.skip("no mpgdmux command")
    data = (ROOT / path).read_bytes()
    with mpgdmux.open(ROOT / path) as src:
        private = [s for s in src.streams if s.stream_id in (0xBD, 0xBF)]
    assert private
    for s in private:
        fed = fed_in_chunks(data, [{"stream_id": s.stream_id, "substream_id": s.substream_id}], kind=2)
        command = subprocess.run([str(TOOL), "stream", "--type", "2", "--stream-id", str(s.stream_id),
                                  "--substream-id", str(s.substream_id), "-o", "-"], input=data,
                                 capture_output=True, check=True).stdout
        assert fed.get(0, (b"", []))[0] == command, s


def test_detected_container_and_records():
    data = (ROOT / "samples/two_programs.ts").read_bytes()
    with mpgdmux.StreamDemuxer() as demuxer:
        assert demuxer.add(pid=0x100) == 0 and demuxer.add(pid=0x101) == 1
        records = demuxer.feed(data) + demuxer.close()
    assert {r.stream for r in records} == {0, 1} and all(r.program == 0 for r in records)
    assert all(isinstance(r.payload, bytes) and len(r.payload) == r.size for r in records)
    # positions count the bytes fed
    assert records[0].packet_position % 188 == 0 and records[0].payload_position > records[0].packet_position


def test_one_demuxer_fed_from_several_threads():
    # Each thread feeds the one demuxer: a feed while another is inside is
    # refused with RuntimeError; nothing crashes and the demuxer still closes.
    import threading
    data = (ROOT / "tests/data/index/h264_bframes.ts").read_bytes() * 4
    for _ in range(5):
        errors, start = [], threading.Barrier(3)
        demuxer = mpgdmux.StreamDemuxer(kind=mpgdmux.Container.TS)
        demuxer.add(pid=0x100)

        def run():
            start.wait()
            try:
                for at in range(0, len(data), 188 * 50):
                    demuxer.feed(data[at:at + 188 * 50])
            except RuntimeError as e:
                errors.append(str(e))
        workers = [threading.Thread(target=run) for _ in range(3)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        assert all("another thread" in e for e in errors)
        demuxer.close()

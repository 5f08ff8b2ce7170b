"""Every fixture of the C suite through Python: the catalogue, the delivered
records and bytes (copy, pull, extract) and the index are what the mpgdmux
command gives for the same file."""
import io
from fractions import Fraction

import pytest

import mpgdmux
from mpgdmux._catalogue import catalogue_json
from conftest import ROOT, fixture_cases

CASES = fixture_cases()


def opened(tool, path, settings, flags):
    doc, messages = tool.info(path, flags)
    if doc is None:
        pytest.skip("the command refuses %s (its messages: test_catalogue_is_the_commands)" % path)
    return mpgdmux.open(ROOT / path, **settings)


@pytest.mark.parametrize("path,settings,flags", CASES)
def test_catalogue_is_the_commands(tool, path, settings, flags):
    doc, messages = tool.info(path, flags)
    if doc is None:
        with pytest.raises(mpgdmux.Error) as e:
            mpgdmux.open(ROOT / path, **settings)
        assert e.value.messages == messages
        return
    with mpgdmux.open(ROOT / path, **settings) as src:
        # What the command found beyond the library's catalogue (late streams) is its own.
        catalogue = {k: v for k, v in doc.items() if k not in ("streams_after_window", "later_pmt_versions")}
        assert catalogue_json(path, src.file, src.programs) == catalogue
        assert src.container == doc["file"]["system_stream_type"]
        assert src.file_size == doc["file"]["file_size"]
        assert len(src.streams) == sum(len(p["streams"]) for p in doc["programs"])


def _fields(r):
    return (r.packet_position, r.payload_position, r.pts, r.size, r.flags, r.header, r.audio_payload_size)


@pytest.mark.parametrize("path,settings,flags", CASES)
def test_copy_delivery_is_the_commands(tool, path, settings, flags):
    with opened(tool, path, settings, flags) as src:
        payload, records = {}, {}
        for r in src.packets():
            assert isinstance(r.payload, bytes) and len(r.payload) == r.size
            payload.setdefault((r.program, r.stream), []).append(r.payload)
            records.setdefault((r.program, r.stream), []).append(_fields(r))
    files = tool.demux(path, flags)
    assert {k: b"".join(v) for k, v in payload.items()} == {k: v for k, v in files.items() if v}
    assert records == tool.records(path, flags)


@pytest.mark.parametrize("path,settings,flags", CASES)
def test_pull_and_extract_give_the_copied_bytes(tool, path, settings, flags):
    with opened(tool, path, settings, flags) as src:
        files = tool.demux(path, flags)
        copied = [(r.program, r.stream, _fields(r), r.payload) for r in src.packets()]
        pulled = [(r.program, r.stream, _fields(r), bytes(r.payload)) for r in src.packets(pull=True)]
        # Records of different streams come in source order in both; within a
        # stream they must be the very same.
        assert sorted(pulled, key=lambda x: (x[0], x[1])) == sorted(copied, key=lambda x: (x[0], x[1]))
        for s in src.streams:
            out = io.BytesIO()
            assert src.extract(s, out) == len(files[(s.program, s.index)])
            assert out.getvalue() == files[(s.program, s.index)]
            one = b"".join(bytes(r.payload) for r in src.packets(streams=[s], pull=True))
            assert one == files[(s.program, s.index)]


def _csv_line(p, s, pid, n, e):
    packet_pos, pts, dts, picture_type, temporal_reference, picture_flags = (int(x) for x in e)
    seconds = lambda t: "%d.%06d" % (t // 27000000, t % 27000000 // 27) if t >= 0 else ""  # truncated, as printed
    letter = "-IPBD"[picture_type] if picture_type < 5 else "?"
    flags = "".join(c if picture_flags & bit else "-" for c, bit in (("S", 1), ("G", 2), ("I", 4)))
    return ",".join(map(str, (p, s, pid, n, packet_pos, pts, seconds(pts), dts, seconds(dts), letter,
                              temporal_reference, flags)))


TS_CASES = [c for c in CASES if c.values[0].endswith((".ts", ".m2ts", ".mzl"))]


@pytest.mark.parametrize("video", [True, False], ids=["video", "packets"])
@pytest.mark.parametrize("path,settings,flags", TS_CASES)
def test_index_is_the_commands(tool, path, settings, flags, video, monkeypatch):
    with opened(tool, path, settings, flags) as src:
        if src.container != mpgdmux.Container.TS:
            pytest.skip("not a transport stream")
        percents = []
        index = src.index(video=video, progress=percents.append)
        assert index.complete and percents and percents[-1] == 100
        lines = ["program,stream,pid,entry,packet_pos,pts,pts_seconds,dts,dts_seconds,picture_type,"
                 "temporal_reference,picture_flags"]
        for s in src.streams:
            entries = index[(s.program, s.index)]
            lines += [_csv_line(s.program, s.index, s.pid, n, e) for n, e in enumerate(entries)]
        assert lines == tool.index_csv(path, video)
        # Without NumPy: the same entries as tuples.
        monkeypatch.setattr(mpgdmux._source, "numpy", None)
        plain = src.index(video=video)
        assert {k: [tuple(int(x) for x in e) for e in v] for k, v in index.items()} == plain


def test_times_in_seconds_beside_the_ticks():
    with mpgdmux.open(ROOT / "samples/two_programs.ts") as src:
        assert all(s.time_base == mpgdmux.TIME_BASE == Fraction(1, 90000) for s in src.streams)
        first = next(iter(src.packets([(0, 1)])))
        assert first.pts == 38609400 and first.time == pytest.approx(38609400 / 27e6)


def _pts(prefix, t):
    return bytes([prefix | (t >> 29) & 0x0E | 1, t >> 22 & 0xFF, (t >> 14) & 0xFE | 1, t >> 7 & 0xFF, (t << 1) & 0xFE | 1])


def _pes(stream_id, payload, pts):
    body = b"\x80\x80\x05" + _pts(0x20, pts) + payload
    return b"\x00\x00\x01" + bytes([stream_id]) + len(body).to_bytes(2, "big") + body


def test_copy_and_pull_agree_on_a_program_stream_over_the_read_window(tmp_path):
    """Packs that hold a packet of each of two streams, either one first (the
    records of both share a pack position), and video packets that cross the 1 MiB read
    window: both deliveries give the records in source order, each record's
    payload whole."""
    pack = bytes.fromhex("000001BA4400040004010189C3F8")
    data, video, audio = bytearray(), bytearray(), bytearray()
    for k in range(40):
        v = bytes(1 + (i * 7 + k) % 250 for i in range(60000))  # no zero bytes: no start codes
        a = bytes(1 + (i * 3 + k) % 250 for i in range(500))
        both = [_pes(0xE0, v, 3600 * k), _pes(0xC0, a, 3600 * k)]
        data += pack + b"".join(both if k % 2 == 0 else both[::-1])  # either stream first in its pack
        video += v
        audio += a
    path = tmp_path / "two_streams.mpg"
    path.write_bytes(bytes(data))
    with mpgdmux.open(path) as src:
        assert src.file_size > 2 * 1048576
        for pull in (False, True):
            records = [(r.stream, r.payload_position, bytes(r.payload)) for r in src.packets(pull=pull)]
            # Source order across the streams (a pulled record cut by the read
            # window comes in two with the same position).
            positions = [position for _, position, _ in records]
            assert positions == sorted(positions), "pull" if pull else "copy"
            by_stream = {}
            for stream, _, payload in records:
                by_stream.setdefault(stream, bytearray()).extend(payload)
            assert sorted(map(bytes, by_stream.values()), key=len) == [bytes(audio), bytes(video)]
            if not pull:
                assert [len(payload) for _, _, payload in records] == [60000, 500, 500, 60000] * 20

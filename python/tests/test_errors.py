"""Library failures, bad arguments and misuse: one table of what is done and
the exception it must give (never a crash, never stale bytes)."""
import gc
import re

import numpy
import pytest

import mpgdmux
from conftest import ROOT

TS = str(ROOT / "samples" / "two_programs.ts")
PS = str(ROOT / "samples" / "dvd_ac3.vob")


def closed_source():
    src = mpgdmux.open(TS)
    src.close()
    return src


def payload_after_next_step():
    with mpgdmux.open(TS) as src:
        it = iter(src.packets(pull=True))
        first = next(it).payload
        next(it)
        bytes(first)


def payload_after_close():
    src = mpgdmux.open(TS)
    payload = next(iter(src.packets(pull=True))).payload
    src.close()
    len(payload)


def kept_view(make_view):
    def run():
        with mpgdmux.open(TS) as src:
            it = iter(src.packets(pull=True))
            view = make_view(next(it).payload)
            next(it)
            return view
    return run


def two_loops():
    with mpgdmux.open(TS) as src:
        first = iter(src.packets())
        next(first)
        src.packets(pull=True)


def extract_during_loop():
    with mpgdmux.open(TS) as src:
        for _ in src.packets(pull=True):
            src.extract((0, 0), "/dev/null")


def loop_after_close():
    src = mpgdmux.open(TS)
    it = iter(src.packets(pull=True))
    next(it)
    src.close()
    next(it)


def copy_loop_after_close():
    src = mpgdmux.open(TS)
    it = iter(src.packets())
    next(it)
    src.close()
    for _ in it:
        pass


def same_loop_twice():
    with mpgdmux.open(TS) as src:
        loop = src.packets()
        iter(loop)
        iter(loop)


def progress_raises():
    def progress(percent):
        raise KeyError("from the callback")
    with mpgdmux.open(TS) as src:
        src.index(progress=progress)


def stream_mode(*steps):
    def run():
        demuxer = mpgdmux.StreamDemuxer(kind=mpgdmux.Container.TS)
        for step in steps:
            step(demuxer)
    return run


CASES = [
    # what, action, exception, message (regex)
    ("missing file", lambda: mpgdmux.open(str(ROOT / "no-such-file.ts")), mpgdmux.Error,
     r"^Unable to get the file size of file .*no-such-file\.ts$"),
    ("RIFF WAVE", lambda: mpgdmux.open(ROOT / "tests/data/riff_wave.wav"), mpgdmux.Error, r"^Unknown file type$"),
    ("IFO without title set number", lambda: mpgdmux.open(ROOT / "tests/data/fuzz_dvd/titles_VTS_01_0.IFO"),
     mpgdmux.Error, r"^The IFO file name does not hold a title set number \(VTS_nn_0\.IFO\)$"),
    ("path of the wrong type", lambda: mpgdmux.open(42), TypeError, "path must be"),
    ("empty path", lambda: mpgdmux.open(""), ValueError, "non-empty"),
    ("unknown setting", lambda: mpgdmux.open(TS, dvd_titel=2), TypeError, "unknown setting 'dvd_titel'"),
    ("host callbacks setting", lambda: mpgdmux.open(TS, host_file_io=1), TypeError, "unknown setting"),
    ("setting of the wrong type", lambda: mpgdmux.open(TS, dvd_title="2"), TypeError, "dvd_title must be an int"),
    ("setting out of range", lambda: mpgdmux.open(TS, probe_size_mib=1 << 40), ValueError, "32-bit"),
    ("index of a program stream", lambda: mpgdmux.open(PS).index(), mpgdmux.Error, r"^Not yet implemented$"),
    ("progress not callable", lambda: mpgdmux.open(TS).index(progress=5), TypeError, "progress must be"),
    ("progress callback raises", progress_raises, KeyError, "from the callback"),
    ("close twice", lambda: closed_source().close(), ValueError, "already closed"),
    ("packets after close", lambda: closed_source().packets(), ValueError, "closed"),
    ("index after close", lambda: closed_source().index(), ValueError, "closed"),
    ("extract after close", lambda: closed_source().extract((0, 0), "/dev/null"), ValueError, "closed"),
    ("no such program", lambda: mpgdmux.open(TS).packets(streams=[(2, 0)]), ValueError, "program 2 does not exist"),
    ("no such stream", lambda: mpgdmux.open(TS).packets(streams=[(0, 5)]), ValueError, "program 0 has no stream 5"),
    ("stream of another source", lambda: mpgdmux.open(TS).packets(streams=mpgdmux.open(PS).streams[:1]),
     ValueError, "not a stream of this source"),
    ("streams of the wrong type", lambda: mpgdmux.open(TS).packets(streams=["video"]), TypeError, "a stream is"),
    ("stream selected twice", lambda: mpgdmux.open(TS).packets(streams=[(0, 0), (0, 0)]), ValueError, "twice"),
    ("empty selection", lambda: mpgdmux.open(TS).packets(streams=[]), ValueError, "no stream selected"),
    ("pull not a bool", lambda: mpgdmux.open(TS).packets(pull="yes"), TypeError, "pull must be"),
    ("extract to no file", lambda: mpgdmux.open(TS).extract((0, 0), 5), TypeError, "file_or_path"),
    ("two delivery loops", two_loops, RuntimeError, "already running"),
    ("extract inside a loop", extract_during_loop, RuntimeError, "already running"),
    ("one loop iterated twice", same_loop_twice, RuntimeError, "already being iterated"),
    ("pulled payload after the next step", payload_after_next_step, ValueError, "released memoryview"),
    ("pulled payload after close", payload_after_close, ValueError, "released memoryview"),
    ("slice of a payload kept over a step", kept_view(lambda p: p[2:10]), BufferError, "copy it with bytes"),
    ("cast of a payload kept over a step", kept_view(lambda p: p.cast("c")), BufferError, "copy it with bytes"),
    ("NumPy array of a payload kept over a step", kept_view(lambda p: numpy.frombuffer(p, numpy.uint8)),
     BufferError, "copy it with bytes"),
    ("pull loop resumed after close", loop_after_close, ValueError, "was closed, or its source was, while it ran"),
    ("copy loop resumed after close", copy_loop_after_close, ValueError, "was closed, or its source was, while it ran"),
    ("stream mode: unknown container", lambda: mpgdmux.StreamDemuxer(kind=7), ValueError, "not a container"),
    ("stream mode: container of the wrong type", lambda: mpgdmux.StreamDemuxer(kind="ts"), TypeError, "kind"),
    ("stream mode: PID out of range", stream_mode(lambda d: d.add(pid=8192)), ValueError, r"pid=8192 is outside"),
    ("stream mode: stream_id out of range", stream_mode(lambda d: d.add(stream_id=-1)), ValueError, "stream_id"),
    ("stream mode: add after feed", stream_mode(lambda d: d.add(pid=256), lambda d: d.feed(b"\x47" * 188),
                                                lambda d: d.add(pid=257)), RuntimeError, "before the first feed"),
    ("stream mode: feed of text", stream_mode(lambda d: d.feed("text")), TypeError, "bytes-like"),
    ("stream mode: feed after close", stream_mode(lambda d: d.close(), lambda d: d.feed(b"")), ValueError, "closed"),
    ("stream mode: close twice", stream_mode(lambda d: d.close(), lambda d: d.close()), ValueError, "closed"),
]


@pytest.mark.parametrize("action,exception,message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_failure(action, exception, message):
    with pytest.raises(exception) as e:
        action()
    assert re.search(message, str(e.value)), str(e.value)
    gc.collect()  # sources dropped by the case are freed here, under the test that made them


def test_a_kept_view_keeps_the_window_alive():
    # The loop ended with a slice alive: the parser's buffer goes only with it.
    with mpgdmux.open(TS) as other:
        expected = next(iter(other.packets())).payload[2:10]
    src = mpgdmux.open(TS)
    it = iter(src.packets(pull=True))
    view = next(it).payload[2:10]
    with pytest.raises(BufferError):
        next(it)
    src.close()
    assert src._holds == 1 and bytes(view) == expected
    del view
    assert src._holds == 0 and src._instance.handle is None


def test_error_carries_the_function_and_messages():
    with pytest.raises(mpgdmux.Error) as e:
        mpgdmux.open(ROOT / "tests/data/riff_wave.wav")
    assert e.value.function == "mpegDemuxOpen" and e.value.messages == ["Unknown file type"]


def test_a_loop_after_a_finished_one():
    with mpgdmux.open(TS) as src:
        for r in src.packets(pull=True):
            break
        del r
        first = [bytes(r.payload) for r in src.packets(pull=True)]  # the broken loop ended with its iterator
        assert first == [r.payload for r in src.packets()]


def test_a_dropped_loop_ends():
    with mpgdmux.open(TS) as src:
        src.packets(pull=True)  # never iterated, dropped at once
        it = iter(src.packets())
        next(it)
        del it  # a suspended loop dropped
        assert sum(len(r.payload) for r in src.packets(pull=True)) == 94023


def test_progress_stops_the_build():
    with mpgdmux.open(ROOT / "tests/data/index/mpeg2_bframes.ts") as src:
        seen = []
        index = src.index(progress=lambda percent: seen.append(percent) or percent >= 50)
        assert not index.complete and seen[-1] >= 50 and seen[-1] < 100
        full = src.index()
        assert full.complete
        for key, entries in index.items():  # what was found before the stop is the start of the whole index
            assert list(entries) == list(full[key][:len(entries)])
        assert sum(map(len, index.values())) < sum(map(len, full.values()))


@pytest.mark.parametrize("fmt,words,text", [
    (b"Invalid program number %d, range is 0 .. %d", [(1 << 64) - 1, 2], "Invalid program number -1, range is 0 .. 2"),
    (b"Invalid index number, range is 0 .. %u", [0xFFFFFFFF], "Invalid index number, range is 0 .. 4294967295"),
    (b"Not all VTS_%02d_*.VOB files were found", [0xDEADBEEF00000007], "Not all VTS_07_*.VOB files were found"),
    (b"100%% of %s", ["name"], "100% of name"),
])
def test_library_messages_are_formatted_as_printf_would(fmt, words, text):
    # The sink receives the variadic arguments as words: an int in the low 32 bits of its word.
    import ctypes
    from mpgdmux._library import format_message
    strings = [ctypes.create_string_buffer(w.encode()) if isinstance(w, str) else None for w in words]
    words = [ctypes.addressof(b) if b is not None else w for w, b in zip(words, strings)]
    assert format_message(ctypes.addressof(ctypes.create_string_buffer(fmt)), words) == text


@pytest.mark.parametrize("make,kind", [
    (lambda tmp: tmp / "missing.ts", FileNotFoundError),
    (lambda tmp: tmp, IsADirectoryError),
    (lambda tmp: _unreadable(tmp / "locked.ts"), PermissionError),
], ids=["missing", "directory", "no permission"])
def test_open_failures_are_the_file_systems_errors(tmp_path, make, kind):
    path = make(tmp_path)
    with pytest.raises(kind) as e:
        mpgdmux.open(path)
    assert isinstance(e.value, mpgdmux.Error) and e.value.filename == str(path)
    assert str(e.value) == e.value.messages[0] and e.value.function == "mpegDemuxOpen"  # the library's text


def _unreadable(path):
    import os
    path.write_bytes(open(TS, "rb").read())
    path.chmod(0)
    if os.access(path, os.R_OK):
        pytest.skip("this process reads files without permission (root)")
    return path


def _loop_in_threads(src, loop_of, threads=3):
    import threading
    results, errors, start = [], [], threading.Barrier(threads)

    def run():
        start.wait()
        try:
            results.append(sum(len(r.payload) for r in loop_of(src)))
        except RuntimeError as e:
            errors.append(str(e))
    workers = [threading.Thread(target=run) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return results, errors


@pytest.mark.parametrize("pull", [False, True], ids=["copy", "pull"])
def test_one_source_in_several_threads(pull):
    # Each thread starts its own loop on the one source: one runs, the others
    # are refused; none gets a wrong total, nothing crashes.
    with mpgdmux.open(TS) as src:
        for _ in range(5):
            results, errors = _loop_in_threads(src, lambda s: s.packets(pull=pull))
            assert results == [94023] * len(results) and len(results) + len(errors) == 3
            assert all("already running" in e or "another thread" in e for e in errors)
        assert sum(len(r.payload) for r in src.packets(pull=pull)) == 94023


@pytest.mark.parametrize("pull", [False, True], ids=["copy", "pull"])
def test_one_loop_in_several_threads(pull):
    with mpgdmux.open(TS) as src:
        loop = iter(src.packets(pull=pull))
        next(loop)
        results, errors = _loop_in_threads(src, lambda s: loop)
        assert results == [] and len(errors) == 3 and all("another thread" in e for e in errors)


def test_index_while_another_thread_is_in_the_library():
    import threading
    with mpgdmux.open(ROOT / "tests/data/index/mpeg2_bframes.ts") as src:
        inside, leave = threading.Event(), threading.Event()
        errors = []

        def progress(percent):
            inside.set()
            leave.wait(5)
        worker = threading.Thread(target=lambda: src.index(progress=progress))
        worker.start()
        inside.wait(5)
        for action in (lambda: src.packets(), lambda: src.index(), lambda: src.close()):
            try:
                action()
            except RuntimeError as e:
                errors.append(str(e))
        leave.set()
        worker.join()
        assert len(errors) == 3 and all("another thread" in e for e in errors)


def test_a_loop_goes_on_once_a_kept_view_is_gone():
    with mpgdmux.open(TS) as src:
        expected = [bytes(r.payload) for r in src.packets(pull=True)]
        it = iter(src.packets(pull=True))
        got = [bytes(next(it).payload)]
        record = next(it)
        view = record.payload[1:]
        got.append(bytes(record.payload))
        for _ in range(2):  # not the end: refused again while the view lives
            with pytest.raises(BufferError):
                next(it)
        del view
        got += [bytes(r.payload) for r in it]
        assert got == expected


@pytest.mark.parametrize("loop_of", [lambda s: s.packets(pull=True), lambda s: s.pes_packets()],
                         ids=["pull", "pes"])
def test_an_ended_loop_stays_ended(loop_of):
    with mpgdmux.open(TS) as src:
        loop = loop_of(src)
        assert len(list(loop)) > 0 and next(loop, None) is None
        assert sum(1 for _ in loop_of(src)) > 0  # and the next loop may start


def test_extract_to_writers_that_take_part_or_keep_a_view():
    import io

    class Part:
        def __init__(self):
            self.data = bytearray()

        def write(self, b):
            self.data += bytes(b[:1000])
            return min(len(b), 1000)

    class Keeper:
        def write(self, b):
            self.kept = b[:10]  # a slice outlives the call
            return len(b)

    with mpgdmux.open(TS) as src:
        whole = io.BytesIO()
        n = src.extract((0, 0), whole)
        part = Part()
        assert src.extract((0, 0), part) == n and bytes(part.data) == whole.getvalue()
        with pytest.raises(BufferError, match="kept a view"):
            src.extract((0, 0), Keeper())

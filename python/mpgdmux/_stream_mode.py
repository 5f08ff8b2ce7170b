"""Stream mode: demultiplexing bytes the host feeds, with no file and no probe."""
import ctypes

from . import _abi, _hotpath
from ._delivery import CopyOutput, first_error
from ._library import Error, Instance

_CONTAINERS = range(0, 5)  # SYSTEM_STREAM_ES .. SYSTEM_STREAM_PVA


def _route_value(name, value, limit):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not 0 <= value < limit:
        raise ValueError("%s=%d is outside 0 .. %d" % (name, value, limit - 1))
    return value


class _Input:
    """The host's input bufstream: the fed bytes not yet consumed by the library."""

    def __init__(self):
        self.buffer = ctypes.create_string_buffer(1 << 16)
        self.start = 0  # first unconsumed byte
        self.end = 0
        self.bs = _abi.Bufstream()
        self.callbacks = (_abi.AVAIL_BYTES(self._avail), _abi.PEEK_BYTES(self._peek),
                          _abi.CONSUME_BYTES(self._consume))
        self.bs.avail_bytes, self.bs.peek_bytes, self.bs.consume_bytes = self.callbacks

    def append(self, data):
        held = self.end - self.start
        need = held + len(data)
        base = ctypes.addressof(self.buffer)
        if need > len(self.buffer):
            bigger = ctypes.create_string_buffer(max(need, 2 * len(self.buffer)))
            ctypes.memmove(bigger, base + self.start, held)
            self.buffer = bigger
        elif self.start:
            ctypes.memmove(base, base + self.start, held)
        self.start, self.end = 0, held
        ctypes.memmove(ctypes.addressof(self.buffer) + held, data, len(data))
        self.end = need

    def _avail(self, bs):
        return min(self.end - self.start, 0x7FFFFFFF)

    def _peek(self, bs, count):
        if count <= 0 or count > self.end - self.start:
            return None
        return ctypes.addressof(self.buffer) + self.start

    def _consume(self, bs, count):
        if count > 0:
            self.start += min(count, self.end - self.start)
        return 0


class StreamDemuxer:
    """Stream mode: add() the wanted streams, then feed() bytes as they come
    (each call returns the records it completed) and close() at the end
    (returns the records it drained). kind is the container (a
    mpgdmux.Container, 0 to 4) or None to detect it from the first bytes.
    One thread at a time: a call while another thread is inside one raises
    RuntimeError."""

    def __init__(self, kind=None):
        if kind is not None:
            if isinstance(kind, bool) or not isinstance(kind, int):
                raise TypeError("kind must be None or a Container (0 to 4), not %s" % type(kind).__name__)
            if kind not in _CONTAINERS:
                raise ValueError("kind=%d is not a container (0 ES, 1 MPEG-1, 2 PS, 3 TS, 4 PVA)" % kind)
        self.kind = kind
        self.streams = []  # the add() arguments, in order: a record's `stream` indexes it
        self._outputs = []
        self._records = []
        self._started = False
        self._closed = False
        self._input = _Input()
        self._announce = _abi.PacketInfo()
        self._instance = Instance()
        # the library's calls through ctypes let go of the interpreter lock:
        # without it a second thread would enter the instance mid-call
        self._guard = _hotpath.Guard("this StreamDemuxer is in use by another thread: a StreamDemuxer is "
                                     "used by one thread at a time")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if not self._closed:
            if exc[0] is None:
                self.close()
            else:
                with self._guard:
                    if not self._closed:
                        self._end(discard=True)

    def _check_open(self):
        if self._closed:
            raise ValueError("this StreamDemuxer is closed")

    def add(self, pid=0, stream_id=0, substream_id=0):
        """Selects a stream: a PID (transport streams, PVA stream number) or a
        stream_id (with substream_id for 0xBD/0xBF). Nothing selects the
        whole of an elementary stream. Returns the record's `stream` index."""
        with self._guard:
            return self._add(pid, stream_id, substream_id)

    def _add(self, pid, stream_id, substream_id):
        self._check_open()
        if self._started:
            raise RuntimeError("streams are added before the first feed()")
        settings = _abi.SmStreamSettings(_route_value("pid", pid, 8192), _route_value("stream_id", stream_id, 256),
                                         _route_value("substream_id", substream_id, 256))
        index = len(self._outputs)
        output = CopyOutput(0, index, self._records)
        settings.output = ctypes.addressof(output.bs)
        self._instance.call("mpegDemuxStreamModeAddStream", ctypes.byref(settings))
        self._outputs.append(output)
        self.streams.append({"pid": pid, "stream_id": stream_id, "substream_id": substream_id})
        return index

    def _start(self):
        init = _abi.SmInitSettings()
        init.system_stream_type = -1 if self.kind is None else int(self.kind)
        init.input = ctypes.addressof(self._input.bs)
        self._instance.call("mpegDemuxStreamModeInit", ctypes.byref(init))
        self._started = True
        self._feed_input = self._input.bs.aux_message  # the library's own function

    def _take_records(self):
        error = first_error(self._outputs)
        if error is not None:
            raise error
        records = list(self._records)
        del self._records[:]
        return records

    def feed(self, data):
        """Feeds bytes (any bytes-like object); returns the records they completed."""
        with self._guard:
            return self._feed(data)

    def _feed(self, data):
        self._check_open()
        try:
            data = memoryview(data).cast("B")
        except TypeError:
            raise TypeError("feed() takes a bytes-like object, not %s" % type(data).__name__) from None
        if not self._started:
            self._start()
        step = 1 << 30
        for at in range(0, len(data), step):
            piece = bytes(data[at:at + step])
            self._input.append(piece)
            self._announce.size = len(piece)
            del self._instance.messages[:]
            if self._feed_input(ctypes.addressof(self._input.bs), 0, _abi.AUX_PACKET_INFO,
                                ctypes.addressof(self._announce), _abi.PACKET_INFO_SIZE) != 0:
                self._records.clear()
                raise Error("aux_message", self._instance.messages or
                            ["the input could not be demultiplexed (unknown container? give kind=)"])
        return self._take_records()

    def close(self):
        """Delivers what the library still holds and ends stream mode; returns
        those records. A second close() raises ValueError."""
        with self._guard:
            self._check_open()
            return self._end(discard=False)

    def _end(self, discard):
        self._closed = True
        try:
            if self._started:
                self._instance.call("mpegDemuxStreamModeDone", 1 if discard else 0)
            return self._take_records()
        finally:
            self._instance.free()

    def __del__(self):
        if not getattr(self, "_closed", True):
            try:
                with self._guard:
                    self._end(discard=True)
            except Exception:
                pass

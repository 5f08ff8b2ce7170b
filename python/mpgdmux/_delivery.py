"""Delivered records: pull delivery (memoryviews into the library's window)
and copy delivery (bytes), both as iterators over Record objects."""
import ctypes
import sys
import weakref

from . import _abi
from ._library import Error

_unpack = _abi.PACKET_INFO.unpack_from
_ubyte = ctypes.c_ubyte
_getrefcount = sys.getrefcount


class _Probe:
    window = None


def _counted_references():
    """What getrefcount says of a window held only by a local variable, and
    of one held only by an attribute: more means a view still holds it. (The
    counts depend on the interpreter, so they are taken from it.)"""
    window = (_ubyte * 1)()
    local = _getrefcount(window)
    probe = _Probe()
    probe.window, window = window, None
    return local, _getrefcount(probe.window)


_LOCAL_REFS, _ATTRIBUTE_REFS = _counted_references()
_AUX = _abi.AUX_PACKET_INFO
_SIZE = _abi.PACKET_INFO_SIZE
_END = 1 << 63  # past every source position

# Pull delivery is chosen by a query_delivery answering 0, copy delivery by a
# copy limit; one callback of each serves every output.
_QUERY_PULL = _abi.QUERY_DELIVERY(lambda bs: 0)
_QUERY_COPY = _abi.QUERY_DELIVERY(lambda bs: 0x7FFFFFFF)

_STALE = ("a view of the previous record's payload is still alive (a slice, a cast or a NumPy array of "
          "record.payload); with pull=True the payload is only valid until the next step: copy it with "
          "bytes(record.payload) to keep it")


class Record:
    """One delivered packet_info record.

    `program` and `stream` are catalogue indices; `payload` is bytes (copy
    delivery) or a read-only memoryview into the library's read window (pull
    delivery) that is released at the next step."""
    __slots__ = ("program", "stream", "payload", "_fields")

    def __init__(self, program, stream, payload, fields):
        self.program = program
        self.stream = stream
        self.payload = payload
        self._fields = fields

    # The packet_info fields, in the order PACKET_INFO unpacks them.
    size = property(lambda self: self._fields[1])
    flags = property(lambda self: self._fields[2])
    packet_position = property(lambda self: self._fields[3])
    payload_position = property(lambda self: self._fields[4])
    pts = property(lambda self: self._fields[5])
    header = property(lambda self: self._fields[6][:self._fields[7]])
    audio_payload_size = property(lambda self: self._fields[9])

    def __repr__(self):
        return ("Record(program=%d, stream=%d, pts=%d, packet_position=%d, payload_position=%d, header=%r, "
                "flags=%d, size=%d)" % (self.program, self.stream, self.pts, self.packet_position,
                                        self.payload_position, self.header, self.flags, self.size))


class Delivery:
    """One delivery loop over an open source: its parsers and outputs, freed
    when the loop ends, is closed, or is dropped."""

    def __init__(self, source, selection):
        self.source = source
        self.instance = source._instance
        self.selection = selection
        self.parsers = []
        self.outputs = []  # the bufstreams and their callbacks: alive while the parsers are
        self.closed = False
        self.iterating = False
        self.view = self.window = self.stale = None  # the payload handed out last (pull delivery)
        self._iterator = None

    def new_parser(self):
        settings = _abi.ParserSettings()
        number = self.instance.call("mpegDemuxNewParser", ctypes.byref(settings), failed=lambda n: n == 0)
        self.parsers.append(number)
        return number

    def attach(self, parser, program, stream, bs):
        ss = _abi.StreamSettings(program, stream, ctypes.addressof(bs))
        self.instance.call("mpegDemuxAddStream", parser, ctypes.byref(ss))

    def start(self):
        for parser in self.parsers:
            self.instance.call("mpegDemuxSeek", parser, 0, failed=lambda r: r == 1)

    def __iter__(self):
        if self.closed:
            raise ValueError("this delivery loop has ended (or its source was closed)")
        if self.iterating:
            raise RuntimeError("this delivery loop is already being iterated")
        self.iterating = True
        return self._run()

    def __next__(self):
        # next() without a for loop: the iterator is kept here, and freed with this object.
        if self._iterator is None:
            self._iterator = iter(self)
        return next(self._iterator)

    def _check_open(self):
        if self.closed:
            raise ValueError("this delivery loop was closed, or its source was, while it ran")

    def _retire(self):
        """Releases the current payload view; False when something else (a
        slice, a NumPy array) still holds its window, which is then kept in
        self.stale."""
        view, window = self.view, self.window
        self.view = self.window = None
        if view is None:
            return True
        released = _release(view)
        if window is not None and (not released or _getrefcount(window) > _LOCAL_REFS):
            self.stale = window
            return False
        return released

    def close(self):
        """Ends the loop and frees its parsers; while views of a pulled
        payload are still alive, only once they are gone, since they point
        into the parser's buffer."""
        if self.closed:
            return
        self.closed = True
        self._retire()
        if self.stale is not None:
            self.source._hold()
            weakref.finalize(self.stale, self._free_parsers, True)
            self.stale = None
        else:
            self._free_parsers(False)
        self.source._delivery_ended(self)

    def _free_parsers(self, held):
        if self.instance.handle:
            for parser in self.parsers:
                self.instance.lib.mpegDemuxFreeParser(self.instance.handle, parser)
        self.parsers = []
        self.outputs = []
        if held:
            self.source._release()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def _release(view):
    """Releases a payload view; False when something still holds its buffer."""
    try:
        view.release()
        return True
    except BufferError:
        return False


def pull_arguments(bs, record):
    """The arguments of a pull (the output's aux_message) into record."""
    return (ctypes.c_void_p(ctypes.addressof(bs)), ctypes.c_int32(0), ctypes.c_int32(_AUX),
            ctypes.c_void_p(ctypes.addressof(record)), ctypes.c_int32(_SIZE))


class PullDelivery(Delivery):
    """Pull delivery: one parser per stream (a pulled record does not say
    which of a parser's streams it is of); the records of all parsers are
    merged in source position order."""

    def __init__(self, source, selection):
        super().__init__(source, selection)
        try:
            for program, stream in selection:
                parser = self.new_parser()
                bs = _abi.Bufstream()
                bs.query_delivery = _QUERY_PULL
                self.attach(parser, program, stream, bs)
                self.outputs.append((bs, _abi.PacketInfo()))
            self.start()
        except BaseException:
            self.close()
            raise
        # The library put its own function into every output's aux_message slot.
        # Its arguments are made once: ctypes passes ready-made C values faster than ints.
        self.pulls = [(bs.aux_message, record, pull_arguments(bs, record)) for bs, record in self.outputs]

    def _run(self):
        # One step per record: the parser of the record furthest back in the
        # source is pulled again once its record was handed out.
        pulls, selection, messages = self.pulls, self.selection, self.instance.messages
        heads = [None] * len(pulls)
        positions = [_END] * len(pulls)
        arrays = {}  # the ctypes array type of each payload size, looked up faster than made
        del messages[:]  # a failed pull reports only what it caused
        try:
            for k in range(len(pulls)):
                pull, record, arguments = pulls[k]
                if pull(*arguments) != 0:
                    raise Error("aux_message", messages or ["the parser failed"])
                fields = _unpack(record)
                if not fields[8]:
                    heads[k], positions[k] = fields, fields[4]
            while True:
                low = min(positions)
                if low == _END:
                    return
                k = positions.index(low)
                fields = heads[k]
                size = fields[1]
                if size > 0:
                    array = arrays.get(size)
                    if array is None:
                        array = arrays[size] = _ubyte * size
                    self.window = array.from_address(fields[0])
                    view = self.view = memoryview(self.window).toreadonly()
                else:
                    view = memoryview(b"")
                program, stream = selection[k]
                yield Record(program, stream, view, fields)
                if self.closed:
                    self._check_open()
                if size > 0:
                    # What _retire() does, in line: release the view and see
                    # that nothing but the attribute holds the window.
                    self.view = None
                    try:
                        view.release()
                    except BufferError:
                        self.stale, self.window = self.window, None
                        raise BufferError(_STALE) from None
                    if _getrefcount(self.window) > _ATTRIBUTE_REFS:
                        self.stale, self.window = self.window, None
                        raise BufferError(_STALE)
                    self.window = None
                pull, record, arguments = pulls[k]
                if pull(*arguments) != 0:
                    raise Error("aux_message", messages or ["the parser failed"])
                fields = _unpack(record)
                if fields[8]:
                    positions[k] = _END
                else:
                    heads[k], positions[k] = fields, fields[4]
        finally:
            self.close()


class CopyOutput:
    """An output bufstream in copy delivery: each record, with the bytes
    put_bytes gave for it, goes to queue as a Record. An exception in the
    callbacks is kept in `error` (nothing may unwind into the library) and
    fails the library's call."""

    def __init__(self, program, stream, queue):
        self.error = None
        chunks = []
        string_at = ctypes.string_at

        def put_bytes(bs, data, n):
            try:
                chunks.append(string_at(data, n))
                return n
            except BaseException as e:
                self.error = e
                return -1

        def aux_message(bs, offset, identifier, record, size):
            if identifier != _AUX or size != _SIZE:
                return 0
            try:
                fields = _unpack(string_at(record, size))
                payload = chunks[0] if len(chunks) == 1 else b"".join(chunks)
                del chunks[:]
                queue.append(Record(program, stream, payload, fields))
                return 0
            except BaseException as e:
                self.error = e
                return 1

        self.callbacks = (_abi.PUT_BYTES(put_bytes), _abi.AUX_MESSAGE(aux_message))
        self.bs = _abi.Bufstream()
        self.bs.put_bytes, self.bs.aux_message = self.callbacks
        self.bs.query_delivery = _QUERY_COPY


def first_error(outputs):
    for output in outputs:
        if output.error is not None:
            error, output.error = output.error, None
            return error
    return None


class CopyDelivery(Delivery):
    """Copy delivery: one parser for every stream, each output's put_bytes and
    aux_message collecting the records of a push."""

    def __init__(self, source, selection):
        super().__init__(source, selection)
        self.queue = []
        try:
            parser = self.new_parser()
            for program, stream in selection:
                output = CopyOutput(program, stream, self.queue)
                self.outputs.append(output)
                self.attach(parser, program, stream, output.bs)
            self.start()
        except BaseException:
            self.close()
            raise

    def _run(self):
        instance = self.instance
        push = instance.lib.mpegDemuxPush
        arguments = (ctypes.c_void_p(instance.handle), ctypes.c_int32(self.parsers[0]))
        queue = self.queue
        previous = 0
        try:
            while True:
                del instance.messages[:]
                r = push(*arguments)
                if queue:
                    yield from queue
                    del queue[:]
                    self._check_open()
                error = first_error(self.outputs)
                if error is not None:
                    raise error
                if r <= 2:
                    # 1 and 2 are also steps of one and two bytes: twice in a
                    # row they are the error and end flags.
                    if r == 0 or (r == 2 and previous == 2):
                        return
                    if r < 0 or (r == 1 and previous == 1):
                        raise Error("mpegDemuxPush", instance.messages or ["the parser failed"])
                previous = r
        finally:
            self.close()

"""Delivered records: pull delivery (memoryviews into the library's window,
the loop in the C extension) and copy delivery (bytes, through callbacks)."""
import ctypes
import threading
import weakref

from . import _abi, _hotpath
from ._library import Error

_unpack = _abi.PACKET_INFO.unpack_from


_AUX = _abi.AUX_PACKET_INFO
_SIZE = _abi.PACKET_INFO_SIZE

# Pull delivery is chosen by a query_delivery answering 0, copy delivery by a
# copy limit; one callback of each serves every output.
_QUERY_PULL = _abi.QUERY_DELIVERY(lambda bs: 0)
_QUERY_COPY = _abi.QUERY_DELIVERY(lambda bs: 0x7FFFFFFF)

PARSER_PES_STARTS = 0x1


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
    # pts in seconds (it counts 27 MHz ticks), None when the record has none.
    time = property(lambda self: self._fields[5] / 27000000 if self._fields[5] >= 0 else None)
    header = property(lambda self: self._fields[6][:self._fields[7]])
    audio_payload_size = property(lambda self: self._fields[9])
    pts_minus_dts = property(lambda self: self._fields[10])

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
        self.guard = source._guard
        self.selection = selection
        self.parsers = []
        self.outputs = []  # the bufstreams and their callbacks: alive while the parsers are
        self.closed = False
        self.iterating = False

    def new_parser(self, flags=0):
        settings = _abi.ParserSettings()
        settings.flags = flags
        number = self.instance.call("mpegDemuxNewParser", ctypes.byref(settings), failed=lambda n: n == 0)
        self.parsers.append(number)
        return number

    def attach(self, parser, program, stream, bs):
        ss = _abi.StreamSettings(program, stream, ctypes.addressof(bs))
        self.instance.call("mpegDemuxAddStream", parser, ctypes.byref(ss))

    def start(self):
        for parser in self.parsers:
            self.instance.call("mpegDemuxSeek", parser, 0, failed=lambda r: r == 1)

    def _begin(self):
        if self.closed:
            raise ValueError("this delivery loop has ended (or its source was closed)")
        if self.iterating:
            raise RuntimeError("this delivery loop is already being iterated")
        self.iterating = True

    def close(self):
        """Ends the loop and frees its parsers."""
        if self.closed:
            return
        self.closed = True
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


class PullDelivery(Delivery):
    """Pull delivery: one parser per stream (a pulled record does not say
    which of a parser's streams it is of). The loop is the C extension's
    (`loop`, what the Source hands out): it merges the records of all parsers
    in source position order and hands out Records (pes=False) or whole PES
    packets (pes=True; keys gives each stream's key-picture positions or its
    keyframe value; views=True makes their data memoryviews released at the
    next step). The loop holds this object, which frees the parsers when
    the loop ends or is dropped."""

    def __init__(self, source, selection, pes=False, keys=None, views=False):
        super().__init__(source, selection)
        self.loop = lambda: None
        try:
            for program, stream in selection:
                parser = self.new_parser(PARSER_PES_STARTS if pes else 0)
                bs = _abi.Bufstream()
                bs.query_delivery = _QUERY_PULL
                self.attach(parser, program, stream, bs)
                self.outputs.append(bs)
            self.start()
        except BaseException:
            self.close()
            raise
        instance = self.instance

        def failed():
            raise Error("aux_message", instance.messages or ["the parser failed"])

        # The library put its own function into every output's aux_message slot.
        del instance.messages[:]
        loop = _hotpath.Pull([(ctypes.addressof(bs), p, s) for bs, (p, s) in zip(self.outputs, selection)],
                             self.guard, failed, self._ended, Record, keys if pes else None, views)
        self.loop = weakref.ref(loop)
        self.handed_out = loop

    def close(self):
        """Ends the loop; its parsers are freed, while views of a pulled
        payload are still alive only once they are gone, since they point
        into the parser's buffer."""
        loop = self.loop()
        if loop is not None and not loop.closed:
            loop.close()  # which calls _ended
        else:
            self._ended(None)

    def _ended(self, holding):
        if self.closed:
            return
        self.closed = True
        if holding is not None:
            self.source._hold()
            weakref.finalize(holding, self._free_parsers, True)
        else:
            self._free_parsers(False)
        self.source._delivery_ended(self)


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


class _CopyIterator:
    """The copy loop's generator, stepped by the thread that began it only:
    a step from another thread raises RuntimeError, not a generator's error."""
    __slots__ = ("generator", "owner")

    def __init__(self, generator):
        self.generator = generator
        self.owner = None

    def __iter__(self):
        return self

    def __next__(self):
        me = threading.get_ident()
        if self.owner is None:
            self.owner = me
        elif self.owner != me:
            raise RuntimeError("this delivery loop is iterated by another thread: "
                               "a Source is used by one thread at a time")
        return next(self.generator)


class CopyDelivery(Delivery):
    """Copy delivery: one parser for every stream, each output's put_bytes and
    aux_message collecting the records of a push."""

    def __init__(self, source, selection):
        super().__init__(source, selection)
        self.queue = []
        self._iterator = None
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

    def __iter__(self):
        self._begin()
        return _CopyIterator(self._run())

    def __next__(self):
        # next() without a for loop: the iterator is kept here, and freed with this object.
        if self._iterator is None:
            self._iterator = iter(self)
        return next(self._iterator)

    def _run(self):
        instance = self.instance
        guard = self.guard
        push = instance.lib.mpegDemuxPush
        arguments = (ctypes.c_void_p(instance.handle), ctypes.c_int32(self.parsers[0]))
        queue = self.queue
        previous = 0
        try:
            while True:
                del instance.messages[:]
                with guard:
                    r = push(*arguments)
                if queue:
                    yield from queue
                    del queue[:]
                    if self.closed:
                        raise ValueError("this delivery loop was closed, or its source was, while it ran")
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

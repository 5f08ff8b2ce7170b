"""An open source in file mode: its catalogue, delivery loops, extraction
and the transport stream index."""
import builtins
import ctypes
import os
import weakref
from itertools import repeat

from . import _abi, _hotpath
from ._catalogue import Container, Stream, StreamKind, read_catalogue
from ._delivery import CopyDelivery, PullDelivery
from ._first_frames import with_first_frames
from ._library import Error, Instance, library, open_error

_NOT_YET = object()
numpy = _NOT_YET


def numpy_module():
    """NumPy, imported on first use (a loop needs none), or None without it:
    the index then comes as lists of tuples."""
    global numpy
    if numpy is _NOT_YET:
        try:
            import numpy as module
        except ImportError:
            module = None
        numpy = module
    return numpy

# The settings a Python host may give: the plain numbers of mpgdmux_settings.
# The split source and host file functions are callbacks for C hosts.
SETTINGS = ("dvd_menu", "dvd_title", "dvd_menu_language", "dvd_angle", "probe_size_mib", "stream_search_mode")

_INT32 = (-(1 << 31), (1 << 31) - 1)


def _int32(name, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not _INT32[0] <= value <= _INT32[1]:
        raise ValueError("%s=%d is outside the 32-bit range of the library's field" % (name, value))
    return value


def make_settings(settings):
    record = _abi.Settings()
    for name, value in settings.items():
        if name not in SETTINGS:
            raise TypeError("unknown setting %r; the settings are %s" % (name, ", ".join(SETTINGS)))
        setattr(record, name, _int32(name, int(value) if isinstance(value, bool) else value))
    return record


class Index(dict):
    """The index entries keyed by (program index, stream index): a NumPy
    structured array per stream (fields packet_pos, pts, dts, picture_type,
    temporal_reference, picture_flags), or a list of tuples without NumPy.
    `complete` is False when the progress callback stopped the build."""

    def __init__(self, entries, complete):
        super().__init__(entries)
        self.complete = complete


class Source:
    """A source opened in file mode; see mpgdmux.open()."""

    def __init__(self, path, **settings):
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError("path must be a str, bytes or os.PathLike, not %s" % type(path).__name__)
        self.path = os.fsdecode(path)
        name = os.fsencode(path)
        if not name or b"\0" in name:
            raise ValueError("path must be a non-empty file name without NUL characters")
        self._closed = True
        self._guard = _hotpath.Guard()  # one thread in the library at a time
        self._holds = 0  # delivery loops whose parsers wait for payload views to go
        self._delivery = None  # a weak reference to the running delivery loop: dropping the loop ends it
        self._instance = Instance(make_settings(settings))
        try:
            try:
                self._instance.call("mpegDemuxOpen", 0, name)
            except Error as e:
                raise open_error(e, self.path) from None
            self.file, self.programs = read_catalogue(self._instance)
            self._closed = False
            self.programs = with_first_frames(self)
        except BaseException:
            self._closed = True
            self._instance.lib.mpegDemuxClose(self._instance.handle)
            self._instance.free()
            raise

    # The catalogue.
    @property
    def container(self):
        return self.file.system_stream_type

    @property
    def file_size(self):
        return self.file.file_size

    @property
    def streams(self):
        """Every stream of every program, in catalogue order."""
        return [s for p in self.programs for s in p.streams]

    def __repr__(self):
        if self._closed:
            return "<mpgdmux.Source %r, closed>" % self.path
        return "<mpgdmux.Source %r: %s, %d programs, %d streams>" % (
            self.path, getattr(self.container, "name", self.container), len(self.programs), len(self.streams))

    # Life.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if not self._closed:
            self.close()

    def close(self):
        """Closes the source. A second close() raises ValueError."""
        with self._guard:
            if self._closed:
                raise ValueError("this source is already closed")
            self._closed = True
            delivery = self._running()
            if delivery is not None:
                delivery.close()
            if self._holds == 0:
                self._instance.free()

    def __del__(self):
        if not getattr(self, "_closed", True):
            try:
                self.close()
            except Exception:
                pass

    @property
    def closed(self):
        return self._closed

    def _check_open(self):
        if self._closed:
            raise ValueError("this source is closed")

    def _hold(self):
        self._holds += 1

    def _release(self):
        self._holds -= 1
        if self._holds == 0 and self._closed:
            self._instance.free()

    def _running(self):
        delivery = self._delivery() if self._delivery is not None else None
        return None if delivery is None or delivery.closed else delivery

    def _delivery_ended(self, delivery):
        if self._running() is delivery:
            self._delivery = None

    def _start_delivery(self, kind, selection, **options):
        with self._guard:
            self._check_open()
            if self._running() is not None:
                raise RuntimeError("a delivery loop (packets(), pes_packets() or extract()) is already running on "
                                   "this source; finish it or close() it first")
            delivery = kind(self, selection, **options)
            self._delivery = weakref.ref(delivery)
        if kind is PullDelivery:
            # The C loop is what the caller gets; it holds its delivery.
            loop, delivery.handed_out = delivery.handed_out, None
            return loop
        return delivery

    # Streams.
    def _selection(self, streams):
        """[(program, stream)] from None (all), a Stream, or an iterable of
        Streams and (program, stream) pairs."""
        if streams is None:
            chosen = [(s.program, s.index) for s in self.streams]
        else:
            if isinstance(streams, Stream) or (isinstance(streams, tuple) and len(streams) == 2
                                               and all(isinstance(x, int) for x in streams)):
                streams = [streams]
            try:
                streams = list(streams)
            except TypeError:
                raise TypeError("streams must be None, a Stream or an iterable of Streams or "
                                "(program, stream) pairs") from None
            chosen = [self._one_stream(s) for s in streams]
            if len(set(chosen)) != len(chosen):
                raise ValueError("a stream is selected twice")
        if not chosen:
            raise ValueError("no stream selected (the source has %d streams)" % len(self.streams))
        return chosen

    def _one_stream(self, s):
        if isinstance(s, Stream):
            program, stream = s.program, s.index
        elif isinstance(s, tuple) and len(s) == 2 and all(isinstance(x, int) and not isinstance(x, bool) for x in s):
            program, stream = s
        else:
            raise TypeError("a stream is a Stream of this source's catalogue or a (program, stream) pair, not %r"
                            % (s,))
        if not 0 <= program < len(self.programs):
            raise ValueError("program %d does not exist (the source has %d)" % (program, len(self.programs)))
        if not 0 <= stream < len(self.programs[program].streams):
            raise ValueError("program %d has no stream %d (it has %d)"
                             % (program, stream, len(self.programs[program].streams)))
        if isinstance(s, Stream) and s != self.programs[program].streams[stream]:
            raise ValueError("%r is not a stream of this source" % (s,))
        return program, stream

    # Delivery.
    def packets(self, streams=None, pull=False):
        """Iterates the delivered records of the selected streams (all by
        default) in source order. With pull=True each payload is a read-only
        memoryview into the library's window, valid until the next step;
        otherwise it is bytes. One loop at a time per source."""
        if not isinstance(pull, bool):
            raise TypeError("pull must be True or False")
        self._check_open()
        selection = self._selection(streams)
        return self._start_delivery(PullDelivery if pull else CopyDelivery, selection)

    def extract(self, stream, file_or_path):
        """Writes one stream's payload (the bytes `mpgdmux demux` writes for it)
        to a path or a binary file object; returns the number of bytes."""
        self._check_open()
        selection = self._one_stream(stream)
        is_path = isinstance(file_or_path, (str, bytes, os.PathLike))
        if not is_path and not callable(getattr(file_or_path, "write", None)):
            raise TypeError("file_or_path must be a path or a binary file object with write()")
        loop = self._start_delivery(PullDelivery, [selection])
        try:
            if is_path:
                # unbuffered: the loop hands over 1 MiB at a time
                with builtins.open(file_or_path, "wb", buffering=0) as f:
                    return loop.extract(f.write)
            return loop.extract(file_or_path.write)
        finally:
            loop.close()

    def pes_packets(self, streams=None, view=False):
        """Iterates the PES packets of the selected streams (all by default)
        in source order, each a PesPacket(program, stream, pos, pts, dts, time,
        keyframe, data, size): pts and dts in 90 kHz ticks (None when the
        header has none), keyframe from the index for video in a transport
        stream. data is bytes; with view=True it is a read-only memoryview
        released at the next step (using it later raises ValueError; copy it
        with bytes(p.data) to keep it). One loop at a time per source."""
        if not isinstance(view, bool):
            raise TypeError("view must be True or False")
        self._check_open()
        selection = self._selection(streams)
        keys = self._keyframes(selection)
        return self._start_delivery(PullDelivery, selection, pes=True, keys=keys, views=view)

    def _keyframes(self, selection):
        """What each selected stream's keyframe comes from: the positions of
        its key pictures (video of a transport stream whose pictures the index
        classifies), None (other video: nothing classifies its pictures), or
        True (not video)."""
        video = [_is_video(self.programs[p].streams[s]) for p, s in selection]
        keys = [None if v else True for v in video]
        if any(video) and self.container == Container.TS:  # the index is built for transport streams only
            with self._guard:
                entries, _ = self._index_buffers(True, None, {key for key, v in zip(selection, video) if v})
            for k, (p, s) in enumerate(selection):
                # a stream none of whose pictures was examined keeps None
                if video[k] and entries[(p, s)][24::_abi.INDEX_ENTRY_SIZE].strip(b"\0"):
                    keys[k] = bytes(entries[(p, s)])
        return keys

    # The index.
    def index(self, video=True, progress=None):
        """Builds the transport stream index and returns an Index: the entries
        of every stream keyed by (program, stream). progress(percent) is
        called as the build goes on; returning True stops it (the entries
        found so far are returned, with Index.complete False)."""
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable or None")
        self._check_open()
        with self._guard:
            buffers, complete = self._index_buffers(video, progress)
        numpy = numpy_module()
        if numpy is not None:
            dtype = _index_dtype()
            entries = {key: numpy.frombuffer(b, dtype=dtype) for key, b in buffers.items()}
        else:
            entries = {key: list(_abi.INDEX_ENTRY.iter_unpack(b)) for key, b in buffers.items()}
        return Index(entries, complete)

    def _index_buffers(self, video, progress, wanted=None):
        """({(program, stream): the index_entry records as a bytearray}, complete),
        for every stream or those wanted."""
        instance = self._instance
        instance.progress, instance.progress_error, instance.progress_stopped = progress, None, False
        try:
            del instance.messages[:]
            result = instance.lib.mpegDemuxCreateIndex(instance.handle, 1 if video else 0)
            if instance.progress_error is not None:
                raise instance.progress_error
            if result != 0 and not instance.progress_stopped:
                raise Error("mpegDemuxCreateIndex", instance.messages)
            entries = {}
            for program in self.programs:
                for stream in program.streams:
                    key = (program.index, stream.index)
                    if wanted is None or key in wanted:
                        entries[key] = self._index_entries(*key)
            return entries, result == 0
        finally:
            instance.progress = None
            instance.lib.mpegDemuxFreeIndex(instance.handle)

    def _index_entries(self, program, stream):
        instance = self._instance
        count = instance.lib.mpegDemuxGetIndexCount(instance.handle, program, stream)
        size = _abi.INDEX_ENTRY_SIZE
        buffer = bytearray(count * size)
        if count:
            # Each entry is copied by the library straight into its place in
            # the array, one call per entry with no Python loop around it; the
            # call goes without argument conversions (the instance is a ready
            # C value, the numbers pass as C ints, the places as pointers).
            entries = (ctypes.c_char * len(buffer)).from_buffer(buffer)
            results = map(_get_index_entry(), repeat(ctypes.c_void_p(instance.handle), count), repeat(program),
                          repeat(stream), map(ctypes.byref, repeat(entries), range(0, count * size, size)),
                          range(count))
            del instance.messages[:]
            failed = any(results)
            del entries
            if failed:
                raise Error("mpegDemuxGetIndexEntry", instance.messages)
        return buffer


def _index_dtype():
    return _abi.numpy_dtype(numpy_module(), "index_entry")


def __getattr__(name):
    # INDEX_DTYPE is made when asked for: importing the package imports no NumPy.
    if name == "INDEX_DTYPE":
        return _index_dtype() if numpy_module() is not None else None
    raise AttributeError(name)


# stream_type of the video a PMT may name whose stream_kind is not VIDEO
# (HEVC, SVC, MVC, VC-1, AVS, ...): their pictures are key pictures or not too.
_VIDEO_STREAM_TYPES = {0x01, 0x02, 0x10, 0x1B, 0x1E, 0x1F, 0x20, 0x24, 0x27, 0x33, 0x42, 0xD1, 0xEA}


def _is_video(stream):
    return stream.stream_kind == StreamKind.VIDEO or stream.stream_type in _VIDEO_STREAM_TYPES


_raw_get_index_entry = None


def _get_index_entry():
    """mpegDemuxGetIndexEntry without argument types: every argument passes
    as it is given (all its numbers are 32-bit ints)."""
    global _raw_get_index_entry
    if _raw_get_index_entry is None:
        address = ctypes.cast(library().mpegDemuxGetIndexEntry, ctypes.c_void_p).value
        _raw_get_index_entry = ctypes.CFUNCTYPE(ctypes.c_int32)(address)
    return _raw_get_index_entry


def open(path, **settings):
    """Opens a source (a program or transport stream, an MPEG-1 system stream,
    a PVA or elementary stream, a DVD-Video IFO file, an MZL list).

    Settings are named as mpgdmux_settings' fields: dvd_menu, dvd_title,
    dvd_menu_language, dvd_angle, probe_size_mib, stream_search_mode. Use it
    as a context manager; failures raise mpgdmux.Error."""
    return Source(path, **settings)

"""mpgdmux from Python: the MPEG demultiplexer library through ctypes.

    import mpgdmux
    with mpgdmux.open("recording.ts") as src:
        for program in src.programs:
            print(program, program.streams)
        for record in src.packets(pull=True):
            ...                     # record.payload: a memoryview, valid until the next step
        index = src.index()         # {(program, stream): entries}

See docs/python.md for the whole interface.
"""
from ._abi import AUX_PACKET_INFO
from ._catalogue import TIME_BASE, Container, FileInfo, Program, Stream, StreamKind
from ._delivery import Record
from ._hotpath import PesPacket
from ._library import Error, IsDirectory, LibraryNotFound, NoPermission, NoSuchFile, library
from ._source import SETTINGS, Index, Source, open
from ._stream_mode import StreamDemuxer

__version__ = "1.0.0"

# packet_info.flags
PACKET_HEADER_BYTES = 0x1
PACKET_LPCM_HEADER = 0x2
PACKET_AFTER_GAP = 0x4
PACKET_PES_START = 0x8
PACKET_DTS = 0x10
# index_entry.picture_flags
INDEX_FLAG_SEQUENCE = 0x1
INDEX_FLAG_GOP = 0x2
INDEX_FLAG_INTRA = 0x4
# file_info_struct.es_flags
ES_FLAG_PREFIXED_AC3 = 0x1
# stream_info_struct.stream_flags
STREAM_FLAG_NOT_IN_TITLE = 0x1



def __getattr__(name):
    # scan and analyze bring json and the process machinery: imported when first asked for.
    if name in ("scan", "analyze"):
        from . import _scan
        return getattr(_scan, name)
    # INDEX_DTYPE (the index entries' NumPy type) is made when first asked for,
    # so that importing the package imports no NumPy.
    if name == "INDEX_DTYPE":
        from . import _source
        return _source.INDEX_DTYPE
    raise AttributeError("module 'mpgdmux' has no attribute %r" % name)


__all__ = [
    "open", "scan", "analyze", "Source", "StreamDemuxer", "Error", "NoSuchFile", "IsDirectory", "NoPermission", "LibraryNotFound",
    "Record", "PesPacket", "TIME_BASE", "Index", "Container", "StreamKind",
    "FileInfo", "Program", "Stream", "library", "SETTINGS", "INDEX_DTYPE", "AUX_PACKET_INFO",
    "PACKET_HEADER_BYTES", "PACKET_LPCM_HEADER", "PACKET_AFTER_GAP", "PACKET_PES_START", "PACKET_DTS", "INDEX_FLAG_SEQUENCE", "INDEX_FLAG_GOP", "INDEX_FLAG_INTRA",
    "ES_FLAG_PREFIXED_AC3", "STREAM_FLAG_NOT_IN_TITLE",
]

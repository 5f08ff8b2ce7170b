"""The catalogue of an open source as plain Python objects."""
# The annotations stay text, so that importing the package imports no typing.
from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass, field, replace
from fractions import Fraction

from . import _abi
from ._names import descriptor_loop, names, registration_of


# The unit of PesPacket.pts and .dts and of Stream.time_base, as PyAV's streams give it.
TIME_BASE = Fraction(1, 90000)


class Container(enum.IntEnum):
    """file_info_struct.system_stream_type"""
    ES = 0
    MPEG1 = 1
    PS = 2
    TS = 3
    PVA = 4


class StreamKind(enum.IntEnum):
    """stream_info_struct.stream_kind"""
    OTHER = 0
    VIDEO = 1
    MPEG_AUDIO = 2
    AC3 = 3
    DVD_LPCM = 4
    AES3 = 5
    DTS = 6
    SDDS = 7
    SUBPICTURE = 8
    HDMV_LPCM = 9
    DVD_PCI = 10
    DVD_DSI = 11


def enum_or_int(kind, value):
    try:
        return kind(value)
    except ValueError:
        return value


@dataclass(frozen=True)
class FileInfo:
    """file_info_struct"""
    num_programs: int
    system_stream_type: int
    num_titles: int
    num_angles: int
    file_size: int
    ts_packet_size: int
    es_flags: int


@dataclass(frozen=True)
class Stream:
    """stream_info_struct, with its place in the catalogue (program, index)."""
    program: int
    index: int
    stream_type: int
    stream_kind: int
    pid: int
    stream_id: int
    substream_id: int
    descriptors: bytes
    pes_scrambling_control: int
    ts_scrambling_control: int
    stream_flags: int = 0  # STREAM_FLAG_NOT_IN_TITLE (1): a DVD-Video title's program chain does not play it
    # ffprobe's codec name and ISO 639-2 language (the descriptors', else the
    # DVD-Video IFO's), from the names table as `mpgdmux info` gives them; None
    # when the catalogue does not tell.
    codec: Optional[str] = None
    language: Optional[str] = None

    # Time stamps of a stream count 90 kHz ticks, as PyAV's do.
    time_base = TIME_BASE

    @property
    def descriptor_length(self):
        return len(self.descriptors)

    @property
    def kind_name(self):
        """The kind as `mpgdmux info` prints it ("mpeg-audio")."""
        return names().kind_name(int(self.stream_kind))


@dataclass(frozen=True)
class Program:
    """program_info_struct, with its streams and its place in the catalogue."""
    index: int
    program_number: int
    pmt_pid: int
    pcr_pid: int
    section_syntax_indicator: int
    private_indicator: int
    descriptors: bytes
    streams: Tuple[Stream, ...] = field(repr=False)

    @property
    def num_streams(self):
        return len(self.streams)

    @property
    def descriptor_length(self):
        return len(self.descriptors)


LANGUAGE_DESCRIPTORS = (0x0a, 0x56, 0x59)  # ISO 639 language, teletext, subtitling


def descriptor_language(descriptors):
    """The first language code that a language, subtitling or teletext descriptor gives; None when none does."""
    for tag, body in descriptor_loop(descriptors):
        if tag in LANGUAGE_DESCRIPTORS and len(body) >= 3 and all(0x20 <= b < 0x7f for b in body[:3]):
            return body[:3].decode("ascii")
    return None


def _bytes_at(address, length):
    return ctypes.string_at(address, length) if address and length > 0 else b""


def read_catalogue(instance):
    """(FileInfo, programs) of the instance's open source."""
    f = _abi.FileInfo()
    instance.call("mpegDemuxGetFileInfo", ctypes.byref(f))
    file = FileInfo(f.num_programs, enum_or_int(Container, f.system_stream_type), f.num_titles, f.num_angles,
                    f.file_size, f.ts_packet_size, f.es_flags)
    programs = []
    table = names()
    for p in range(f.num_programs):
        pi = _abi.ProgramInfo()
        instance.call("mpegDemuxGetProgramInfo", ctypes.byref(pi), p)
        registration = registration_of(_bytes_at(pi.descriptors, pi.descriptor_length))
        streams = []
        for s in range(pi.num_streams):
            si = _abi.StreamInfo()
            instance.call("mpegDemuxGetStreamInfo", ctypes.byref(si), p, s)
            stream = Stream(p, s, si.stream_type, enum_or_int(StreamKind, si.stream_kind), si.pid, si.stream_id,
                            si.substream_id, _bytes_at(si.descriptors, si.descriptor_length),
                            si.pes_scrambling_control, si.ts_scrambling_control, si.stream_flags)
            streams.append(replace(stream, codec=table.codec(stream, f.system_stream_type,
                                                             program_registration=registration),
                                   language=descriptor_language(stream.descriptors)
                                   or table.language_code3(si.language.decode("ascii", "replace"))))
        programs.append(Program(p, pi.program_number, pi.pmt_pid, pi.pcr_pid, pi.section_syntax_indicator,
                                pi.private_indicator, _bytes_at(pi.descriptors, pi.descriptor_length),
                                tuple(streams)))
    return file, tuple(programs)


def catalogue_json(name, file, programs):
    """The catalogue as `mpgdmux info --json` writes it (a dict)."""
    return {
        "name": name,
        "file": {k: int(getattr(file, k)) for k in ("num_programs", "system_stream_type", "num_titles", "num_angles",
                                                     "file_size", "ts_packet_size", "es_flags")},
        "programs": [{
            "program_number": p.program_number, "pmt_pid": p.pmt_pid, "pcr_pid": p.pcr_pid,
            "num_streams": p.num_streams, "section_syntax_indicator": p.section_syntax_indicator,
            "private_indicator": p.private_indicator, "descriptor_length": p.descriptor_length,
            "descriptors": p.descriptors.hex(),
            "streams": [{
                "stream_type": s.stream_type, "stream_kind": int(s.stream_kind), "pid": s.pid,
                "stream_id": s.stream_id, "substream_id": s.substream_id, "descriptor_length": s.descriptor_length,
                "descriptors": s.descriptors.hex(), "pes_scrambling_control": s.pes_scrambling_control,
                "ts_scrambling_control": s.ts_scrambling_control, "stream_flags": s.stream_flags,
                "codec": s.codec, "language": s.language,
            } for s in p.streams],
        } for p in programs],
    }

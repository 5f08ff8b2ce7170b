"""The first frames of the streams whose catalogue record leaves their codec
open (MPEG audio without a layer in its stream_type, video in a program stream
without a map), read as `mpgdmux info` reads them, so that Stream.codec names
mp1, mp2 or mp3 and h264 or mpeg2video as the command does."""
from dataclasses import replace

from ._catalogue import StreamKind
from ._library import Error
from ._names import names, registration_of

READ_AT_MOST = 8 << 20  # source bytes: enough for the first frames of any usual multiplex
BYTES_KEPT = 4096       # of each stream's payload: room for a frame and a stray start


def first_layer(data):
    """The layer of the first whole MPEG audio frame header in data (a sync word, a version other than the
    reserved one, a layer, and a bit rate and sample rate that are not the forbidden values), else None."""
    for i in range(len(data) - 3):
        if data[i] != 0xFF or data[i + 1] & 0xE0 != 0xE0:
            continue
        version, layer_bits = data[i + 1] >> 3 & 3, data[i + 1] >> 1 & 3
        if version == 1 or layer_bits == 0 or data[i + 2] >> 4 == 15 or data[i + 2] >> 2 & 3 == 3:
            continue
        return 4 - layer_bits
    return None


def first_video(data):
    """The video syntax of the first start code in data that tells one: an MPEG sequence header ("mpeg2" when a
    sequence extension follows it, else "mpeg1"), an H.264 access unit delimiter or sequence parameter set, an HEVC
    access unit delimiter, video or sequence parameter set; once an MPEG start code came first, slice codes are no
    NAL units. None while data does not tell."""
    mpeg = False
    i = data.find(b"\x00\x00\x01")
    while 0 <= i and i + 4 < len(data):
        code, following = data[i + 3], data[i + 4]
        mpeg = mpeg or code == 0x00 or code >= 0xB0
        if code == 0xB3:
            j = data.find(b"\x00\x00\x01", i + 4)
            if j < 0 or j + 4 >= len(data):
                return None
            return "mpeg2" if data[j + 3] == 0xB5 and data[j + 4] >> 4 == 1 else "mpeg1"
        if not mpeg:
            if code == 0x09 or code & 0x9F == 0x07:
                return "h264"
            if code in (0x40, 0x42, 0x46) and following == 0x01:
                return "hevc"
        i = data.find(b"\x00\x00\x01", i + 1)
    return None


def with_first_frames(source):
    """The source's programs, their streams named with what their first frames show."""
    system = source.file.system_stream_type
    table = names()
    wanted = [s for s in source.streams if table.first_frame_tells(s, system)]
    if not wanted:
        return source.programs
    kept = {(s.program, s.index): bytearray() for s in wanted}
    video = {(s.program, s.index) for s in wanted if s.stream_kind == StreamKind.VIDEO}
    seen = {}
    loop = source.packets(wanted)
    try:
        for r in loop:
            key = (r.program, r.stream)
            data = kept[key]
            if key not in seen and r.payload:
                data += r.payload[:BYTES_KEPT - len(data)]
                found = {"video": first_video(data)} if key in video else {"layer": first_layer(data)}
                if any(found.values()) or len(data) >= BYTES_KEPT:
                    seen[key] = found
            if len(seen) == len(wanted) or r.packet_position >= READ_AT_MOST:
                break
    except Error:
        pass  # a stream without a frame keeps the name its catalogue record gives
    finally:
        loop.close()
    return tuple(_renamed(p, wanted, seen, table, system) for p in source.programs)


def _renamed(program, wanted, seen, table, system):
    registration = registration_of(program.descriptors)
    return replace(program, streams=tuple(
        replace(s, codec=table.codec(s, system, program_registration=registration,
                                     **seen.get((s.program, s.index), {}))) if s in wanted else s
        for s in program.streams))

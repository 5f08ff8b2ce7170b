"""The MPEG audio layer of the streams whose catalogue record does not say it,
read from each stream's first frame header as `mpgdmux info` reads it, so
that Stream.codec names mp1, mp2 or mp3 as the command does."""
from dataclasses import replace

from ._library import Error
from ._names import names

READ_AT_MOST = 8 << 20  # source bytes: enough for the first audio of any usual multiplex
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


def with_layers(source):
    """The source's programs, their streams named with the layers seen."""
    system = source.file.system_stream_type
    table = names()
    wanted = [s for s in source.streams if s.codec is None and table.codec(s, system, 2)]
    if not wanted:
        return source.programs
    kept = {(s.program, s.index): bytearray() for s in wanted}
    layers = {}
    loop = source.packets(wanted)
    try:
        for r in loop:
            key = (r.program, r.stream)
            data = kept[key]
            if key not in layers and r.payload:
                data += r.payload[:BYTES_KEPT - len(data)]
                layer = first_layer(data)
                if layer or len(data) >= BYTES_KEPT:
                    layers[key] = layer
            if len(layers) == len(wanted) or r.packet_position >= READ_AT_MOST:
                break
    except Error:
        pass  # a stream without a header stays unnamed
    finally:
        loop.close()
    return tuple(replace(p, streams=tuple(
        replace(s, codec=table.codec(s, system, layers.get((s.program, s.index)))) if s in wanted else s
        for s in p.streams)) for p in source.programs)

"""The records that cross the library boundary, declared once.

Each record is a list of (field, type) in the header's order. Every record is
packed and little-endian; POINTER marks a data or function pointer, 4 bytes in
a build with 32-bit pointers and 8 with 64-bit ones. From this one list come
the ctypes structures of the running process, the layout of either pointer
width (the tests compare both with docs/abi.md and with the C compiler), the
struct format of the delivery record and the NumPy type of the index entries.
"""
import ctypes
import struct

POINTER = "pointer"

# Function pointer prototypes of the header, for the fields that hold them.
BS = ctypes.c_void_p  # every bufstream slot takes the bufstream first
AVAIL_BYTES = ctypes.CFUNCTYPE(ctypes.c_int32, BS)
PEEK_BYTES = ctypes.CFUNCTYPE(ctypes.c_void_p, BS, ctypes.c_int32)
CONSUME_BYTES = ctypes.CFUNCTYPE(ctypes.c_int32, BS, ctypes.c_int32)
PUT_BYTES = ctypes.CFUNCTYPE(ctypes.c_int32, BS, ctypes.c_void_p, ctypes.c_int32)
QUERY_DELIVERY = ctypes.CFUNCTYPE(ctypes.c_int32, BS)
AUX_MESSAGE = ctypes.CFUNCTYPE(ctypes.c_int32, BS, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32)

RECORDS = {
    "mpgdmux_settings": [
        ("dvd_menu", ctypes.c_int32),
        ("dvd_title", ctypes.c_int32),
        ("dvd_menu_language", ctypes.c_int32),
        ("dvd_angle", ctypes.c_int32),
        ("probe_size_mib", ctypes.c_int32),
        ("stream_search_mode", ctypes.c_int32),
        ("split_source", ctypes.c_int32),
        ("split_seek", POINTER),
        ("split_read", POINTER),
        ("split_context", POINTER),
        ("host_file_io", ctypes.c_int32),
        ("host_open", POINTER),
        ("host_open_w", POINTER),
        ("host_seek", POINTER),
        ("host_read", POINTER),
        ("host_close", POINTER),
        ("host_io_context", POINTER),
        ("source_size", ctypes.c_int64),
        ("reserved", ctypes.c_uint8 * 64),
    ],
    "mpgdmux_parser_settings": [
        ("buffer_size", ctypes.c_int32),
        ("pci_callback", POINTER),
        ("dsi_callback", POINTER),
        ("user_data", POINTER),
        ("flags", ctypes.c_uint32),
        ("reserved", ctypes.c_uint8 * 60),
    ],
    "mpgdmux_stream_settings": [
        ("program_index", ctypes.c_int32),
        ("stream_index", ctypes.c_int32),
        ("output", POINTER),
    ],
    "bufstream": [
        ("avail_bytes", POINTER),
        ("peek_bytes", POINTER),
        ("consume_bytes", POINTER),
        ("put_bytes", POINTER),
        ("query_delivery", POINTER),
        ("aux_message", POINTER),
        ("host_slot_6", POINTER),
        ("host_slot_7", POINTER),
        ("host_slot_8", POINTER),
        ("owner", POINTER),
    ],
    "packet_info": [
        ("data", POINTER),
        ("size", ctypes.c_int32),
        ("flags", ctypes.c_uint32),
        ("packet_position", ctypes.c_int64),
        ("payload_position", ctypes.c_int64),
        ("pts", ctypes.c_int64),
        ("header", ctypes.c_uint8 * 32),
        ("header_size", ctypes.c_uint8),
        ("end_of_stream", ctypes.c_uint8),
        ("audio_payload_size", ctypes.c_int32),
        ("pts_minus_dts", ctypes.c_int32),
    ],
    "file_info_struct": [
        ("num_programs", ctypes.c_int32),
        ("system_stream_type", ctypes.c_int32),
        ("num_titles", ctypes.c_int32),
        ("num_angles", ctypes.c_int32),
        ("file_size", ctypes.c_int64),
        ("reserved1", ctypes.c_uint8 * 20),
        ("ts_packet_size", ctypes.c_int32),
        ("es_flags", ctypes.c_uint32),
        ("reserved2", ctypes.c_uint8 * 56),
    ],
    "program_info_struct": [
        ("program_number", ctypes.c_int32),
        ("pmt_pid", ctypes.c_int32),
        ("pcr_pid", ctypes.c_int32),
        ("num_streams", ctypes.c_int32),
        ("section_syntax_indicator", ctypes.c_uint8),
        ("private_indicator", ctypes.c_uint8),
        ("descriptor_length", ctypes.c_int32),
        ("descriptors", POINTER),
        ("reserved", ctypes.c_uint8 * 64),
    ],
    "stream_info_struct": [
        ("stream_type", ctypes.c_int32),
        ("stream_kind", ctypes.c_int32),
        ("pid", ctypes.c_int32),
        ("stream_id", ctypes.c_uint8),
        ("substream_id", ctypes.c_uint8),
        ("descriptor_length", ctypes.c_int32),
        ("descriptors", POINTER),
        ("pes_scrambling_control", ctypes.c_uint8),
        ("ts_scrambling_control", ctypes.c_uint8),
        ("stream_flags", ctypes.c_uint8),
        ("language", ctypes.c_char * 4),
        ("reserved", ctypes.c_uint8 * 57),
    ],
    "mpgdmux_sm_init_settings": [
        ("system_stream_type", ctypes.c_int32),
        ("input", POINTER),
        ("reserved", ctypes.c_uint8 * 68),
    ],
    "mpgdmux_sm_stream_settings": [
        ("pid", ctypes.c_int32),
        ("stream_id", ctypes.c_int32),
        ("substream_id", ctypes.c_int32),
        ("output", POINTER),
    ],
    "index_entry": [
        ("packet_pos", ctypes.c_int64),
        ("pts", ctypes.c_int64),
        ("dts", ctypes.c_int64),
        ("picture_type", ctypes.c_uint8),
        ("temporal_reference", ctypes.c_uint16),
        ("picture_flags", ctypes.c_uint8),
    ],
}

# The pointer fields the Python side calls or fills; every other pointer is a
# plain address (c_void_p).
_NATIVE_POINTERS = {
    ("bufstream", "avail_bytes"): AVAIL_BYTES,
    ("bufstream", "peek_bytes"): PEEK_BYTES,
    ("bufstream", "consume_bytes"): CONSUME_BYTES,
    ("bufstream", "put_bytes"): PUT_BYTES,
    ("bufstream", "query_delivery"): QUERY_DELIVERY,
    ("bufstream", "aux_message"): AUX_MESSAGE,
}

_POINTER_WIDTHS = {4: ctypes.c_uint32, 8: ctypes.c_uint64}


def structure(name, pointer_size=None):
    """The ctypes structure of a record: for this process (pointer_size None)
    or with pointers of the given width, standing in as unsigned integers."""
    fields = []
    for field, kind in RECORDS[name]:
        if kind is POINTER:
            if pointer_size is None:
                kind = _NATIVE_POINTERS.get((name, field), ctypes.c_void_p)
            else:
                kind = _POINTER_WIDTHS[pointer_size]
        fields.append((field, kind))
    return type(name, (ctypes.Structure,), {"_pack_": 1, "_fields_": fields})


def layout(name, pointer_size):
    """(size, {field: (offset, width)}) of a record with pointers of the given width."""
    record = structure(name, pointer_size)
    return ctypes.sizeof(record), {f: (getattr(record, f).offset, getattr(record, f).size) for f, _ in record._fields_}


_STRUCT_CODES = {
    ctypes.c_int8: "b", ctypes.c_uint8: "B", ctypes.c_int16: "h", ctypes.c_uint16: "H",
    ctypes.c_int32: "i", ctypes.c_uint32: "I", ctypes.c_int64: "q", ctypes.c_uint64: "Q",
}


def struct_format(name, pointer_size):
    """A struct module format reading the whole record, byte arrays as bytes."""
    codes = ["<"]
    for _, kind in RECORDS[name]:
        if kind is POINTER:
            codes.append("I" if pointer_size == 4 else "Q")
        elif hasattr(kind, "_length_"):
            codes.append("%ds" % kind._length_)
        else:
            codes.append(_STRUCT_CODES[kind])
    return "".join(codes)


def numpy_dtype(numpy, name):
    """The NumPy structured type of a pointer-free record, packed as in C."""
    record = structure(name, 8)
    return numpy.dtype({
        "names": [f for f, _ in RECORDS[name]],
        "formats": ["<" + numpy.dtype(_STRUCT_CODES[kind]).str[1:] for _, kind in RECORDS[name]],
        "offsets": [getattr(record, f).offset for f, _ in RECORDS[name]],
        "itemsize": ctypes.sizeof(record),
    })


POINTER_SIZE = ctypes.sizeof(ctypes.c_void_p)

Settings = structure("mpgdmux_settings")
ParserSettings = structure("mpgdmux_parser_settings")
StreamSettings = structure("mpgdmux_stream_settings")
Bufstream = structure("bufstream")
PacketInfo = structure("packet_info")
FileInfo = structure("file_info_struct")
ProgramInfo = structure("program_info_struct")
StreamInfo = structure("stream_info_struct")
SmInitSettings = structure("mpgdmux_sm_init_settings")
SmStreamSettings = structure("mpgdmux_sm_stream_settings")
IndexEntry = structure("index_entry")

PACKET_INFO_SIZE = ctypes.sizeof(PacketInfo)
INDEX_ENTRY_SIZE = ctypes.sizeof(IndexEntry)
# data, size, flags, packet_position, payload_position, pts, header, header_size,
# end_of_stream, audio_payload_size, pts_minus_dts
PACKET_INFO = struct.Struct(struct_format("packet_info", POINTER_SIZE))
INDEX_ENTRY = struct.Struct(struct_format("index_entry", POINTER_SIZE))

AUX_PACKET_INFO = 0xD1000

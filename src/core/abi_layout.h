// The byte layouts of the boundary records, for 32-bit and 64-bit pointers.
// Checked at compile time here and at run time by the tests; docs/abi.md
// lists the same tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mpgdmux.h"

// A moved field stops the build with a message such as "mpgdmux_settings.dvd_menu". A build checks
// just the column its pointer size selects, so a layout change is proved by compiling for both 32
// and 64 bits. A field retyped to another type of the same size still passes.
#define MPGDMUX_AT(record, field, off32, off64) \
    static_assert(offsetof(record, field) == (sizeof(void*) == 4 ? (off32) : (off64)), #record "." #field)
// Catches what the offsets cannot: growth or padding after the last listed field.
#define MPGDMUX_SIZE(record, size32, size64) \
    static_assert(sizeof(record) == (sizeof(void*) == 4 ? (size32) : (size64)), "sizeof " #record)

// The records are packed. With 8-byte pointers split_seek sits at 28 and split_read at 36, neither
// a multiple of 8, so losing the packing would fail these checks. Nine pointers make the two sizes
// differ by 9 * 4 = 36 bytes.
MPGDMUX_SIZE(mpgdmux_settings, 140, 176);
MPGDMUX_AT(mpgdmux_settings, dvd_menu, 0, 0);
MPGDMUX_AT(mpgdmux_settings, dvd_title, 4, 4);
MPGDMUX_AT(mpgdmux_settings, dvd_menu_language, 8, 8);
MPGDMUX_AT(mpgdmux_settings, dvd_angle, 12, 12);
MPGDMUX_AT(mpgdmux_settings, probe_size_mib, 16, 16);
MPGDMUX_AT(mpgdmux_settings, stream_search_mode, 20, 20);
MPGDMUX_AT(mpgdmux_settings, split_source, 24, 24);
MPGDMUX_AT(mpgdmux_settings, split_seek, 28, 28);
MPGDMUX_AT(mpgdmux_settings, split_read, 32, 36);
MPGDMUX_AT(mpgdmux_settings, split_context, 36, 44);
MPGDMUX_AT(mpgdmux_settings, host_file_io, 40, 52);
MPGDMUX_AT(mpgdmux_settings, host_open, 44, 56);
MPGDMUX_AT(mpgdmux_settings, host_open_w, 48, 64);
MPGDMUX_AT(mpgdmux_settings, host_seek, 52, 72);
MPGDMUX_AT(mpgdmux_settings, host_read, 56, 80);
MPGDMUX_AT(mpgdmux_settings, host_close, 60, 88);
MPGDMUX_AT(mpgdmux_settings, host_io_context, 64, 96);
MPGDMUX_AT(mpgdmux_settings, source_size, 68, 104);
// The tail is 64 bytes in both layouts, 140 - 76 and 176 - 112. A field carved out of it leaves
// the record's size unchanged.
MPGDMUX_AT(mpgdmux_settings, reserved, 76, 112);

// Three pointers account for the 12 bytes between the sizes; the reserved tail is 60 bytes in
// both.
MPGDMUX_SIZE(mpgdmux_parser_settings, 80, 92);
MPGDMUX_AT(mpgdmux_parser_settings, buffer_size, 0, 0);
MPGDMUX_AT(mpgdmux_parser_settings, pci_callback, 4, 4);
MPGDMUX_AT(mpgdmux_parser_settings, dsi_callback, 8, 12);
MPGDMUX_AT(mpgdmux_parser_settings, user_data, 12, 20);
MPGDMUX_AT(mpgdmux_parser_settings, flags, 16, 28);
MPGDMUX_AT(mpgdmux_parser_settings, reserved, 20, 32);

MPGDMUX_SIZE(mpgdmux_stream_settings, 12, 16);
MPGDMUX_AT(mpgdmux_stream_settings, program_index, 0, 0);
MPGDMUX_AT(mpgdmux_stream_settings, stream_index, 4, 4);
MPGDMUX_AT(mpgdmux_stream_settings, output, 8, 8);

// Ten pointer-sized slots and nothing else, so each 64-bit offset is twice the 32-bit one.
MPGDMUX_SIZE(bufstream, 40, 80);
MPGDMUX_AT(bufstream, avail_bytes, 0, 0);
MPGDMUX_AT(bufstream, peek_bytes, 4, 8);
MPGDMUX_AT(bufstream, consume_bytes, 8, 16);
MPGDMUX_AT(bufstream, put_bytes, 12, 24);
MPGDMUX_AT(bufstream, query_delivery, 16, 32);
MPGDMUX_AT(bufstream, aux_message, 20, 40);
MPGDMUX_AT(bufstream, host_slot_6, 24, 48);
MPGDMUX_AT(bufstream, host_slot_7, 28, 56);
MPGDMUX_AT(bufstream, host_slot_8, 32, 64);
MPGDMUX_AT(bufstream, owner, 36, 72);

// The leading data pointer shifts the later fields by 4. Two single bytes at 68 and 69 put
// audio_payload_size at 70, where natural alignment would move it to 72.
MPGDMUX_SIZE(packet_info, 78, 82);
MPGDMUX_AT(packet_info, data, 0, 0);
MPGDMUX_AT(packet_info, size, 4, 8);
MPGDMUX_AT(packet_info, flags, 8, 12);
MPGDMUX_AT(packet_info, packet_position, 12, 16);
MPGDMUX_AT(packet_info, payload_position, 20, 24);
MPGDMUX_AT(packet_info, pts, 28, 32);
MPGDMUX_AT(packet_info, header, 36, 40);
MPGDMUX_AT(packet_info, header_size, 68, 72);
MPGDMUX_AT(packet_info, end_of_stream, 69, 73);
MPGDMUX_AT(packet_info, audio_payload_size, 70, 74);
MPGDMUX_AT(packet_info, pts_minus_dts, 74, 78);

// Holds no pointers, so both columns must stay equal.
MPGDMUX_SIZE(file_info_struct, 108, 108);
MPGDMUX_AT(file_info_struct, num_programs, 0, 0);
MPGDMUX_AT(file_info_struct, system_stream_type, 4, 4);
MPGDMUX_AT(file_info_struct, num_titles, 8, 8);
MPGDMUX_AT(file_info_struct, num_angles, 12, 12);
MPGDMUX_AT(file_info_struct, file_size, 16, 16);
MPGDMUX_AT(file_info_struct, reserved1, 24, 24);
MPGDMUX_AT(file_info_struct, ts_packet_size, 44, 44);
MPGDMUX_AT(file_info_struct, es_flags, 48, 48);
MPGDMUX_AT(file_info_struct, reserved2, 52, 52);

// The descriptors pointer starts at 22 in both layouts, directly after the 4-byte length at 18;
// just the reserved tail behind it moves, from 26 to 30.
MPGDMUX_SIZE(program_info_struct, 90, 94);
MPGDMUX_AT(program_info_struct, program_number, 0, 0);
MPGDMUX_AT(program_info_struct, pmt_pid, 4, 4);
MPGDMUX_AT(program_info_struct, pcr_pid, 8, 8);
MPGDMUX_AT(program_info_struct, num_streams, 12, 12);
MPGDMUX_AT(program_info_struct, section_syntax_indicator, 16, 16);
MPGDMUX_AT(program_info_struct, private_indicator, 17, 17);
MPGDMUX_AT(program_info_struct, descriptor_length, 18, 18);
MPGDMUX_AT(program_info_struct, descriptors, 22, 22);
MPGDMUX_AT(program_info_struct, reserved, 26, 30);

// Here the pointer comes earlier, at 18, so the fields from pes_scrambling_control on shift by 4.
// The language field takes four bytes, 25 to 28 with 32-bit pointers.
MPGDMUX_SIZE(stream_info_struct, 86, 90);
MPGDMUX_AT(stream_info_struct, stream_type, 0, 0);
MPGDMUX_AT(stream_info_struct, stream_kind, 4, 4);
MPGDMUX_AT(stream_info_struct, pid, 8, 8);
MPGDMUX_AT(stream_info_struct, stream_id, 12, 12);
MPGDMUX_AT(stream_info_struct, substream_id, 13, 13);
MPGDMUX_AT(stream_info_struct, descriptor_length, 14, 14);
MPGDMUX_AT(stream_info_struct, descriptors, 18, 18);
MPGDMUX_AT(stream_info_struct, pes_scrambling_control, 22, 26);
MPGDMUX_AT(stream_info_struct, ts_scrambling_control, 23, 27);
MPGDMUX_AT(stream_info_struct, stream_flags, 24, 28);
MPGDMUX_AT(stream_info_struct, language, 25, 29);
MPGDMUX_AT(stream_info_struct, reserved, 29, 33);

// The reserved tail is 68 bytes in both layouts.
MPGDMUX_SIZE(mpgdmux_sm_init_settings, 76, 80);
MPGDMUX_AT(mpgdmux_sm_init_settings, system_stream_type, 0, 0);
MPGDMUX_AT(mpgdmux_sm_init_settings, input, 4, 4);
MPGDMUX_AT(mpgdmux_sm_init_settings, reserved, 8, 12);

MPGDMUX_SIZE(mpgdmux_sm_stream_settings, 16, 20);
MPGDMUX_AT(mpgdmux_sm_stream_settings, pid, 0, 0);
MPGDMUX_AT(mpgdmux_sm_stream_settings, stream_id, 4, 4);
MPGDMUX_AT(mpgdmux_sm_stream_settings, substream_id, 8, 8);
MPGDMUX_AT(mpgdmux_sm_stream_settings, output, 12, 12);

// An array of entries steps by 28 bytes; with natural alignment of 8-byte fields the size would
// round up to 32. temporal_reference takes the two bytes at 25 and 26, which leaves picture_flags
// the last one.
MPGDMUX_SIZE(index_entry, 28, 28);
MPGDMUX_AT(index_entry, packet_pos, 0, 0);
MPGDMUX_AT(index_entry, pts, 8, 8);
MPGDMUX_AT(index_entry, dts, 16, 16);
MPGDMUX_AT(index_entry, picture_type, 24, 24);
MPGDMUX_AT(index_entry, temporal_reference, 25, 25);
MPGDMUX_AT(index_entry, picture_flags, 27, 27);

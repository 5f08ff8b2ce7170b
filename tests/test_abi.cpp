// The boundary records have the documented layouts in this build (32-bit or 64-bit).
#include <gtest/gtest.h>

#include <cstddef>

#include "mpgdmux.h"

namespace {

// One row of the offset table: the offset the compiler gave the field, and the offsets expected
// with 4-byte and with 8-byte pointers. FieldOffsets compares the first with one of the other two,
// and name is there only to tell which row failed.
struct field_offset {
    const char* name;
    size_t actual;
    size_t at32;
    size_t at64;
};

// Stringizing and literal joining build the label, so FIELD(packet_info, pts, 28, 32) becomes
// {"packet_info.pts", offsetof(packet_info, pts), 28, 32}. A renamed field therefore stops the
// build instead of leaving a stale row.
#define FIELD(record, field, o32, o64) {#record "." #field, offsetof(record, field), o32, o64}

TEST(Abi, RecordSizes) {
    // Pointer width alone picks the column; any width other than 4 is held to the 64-bit numbers.
    const bool narrow = sizeof(void*) == 4;
    EXPECT_EQ(sizeof(mpgdmux_settings), narrow ? 140u : 176u);
    EXPECT_EQ(sizeof(mpgdmux_parser_settings), narrow ? 80u : 92u);
    EXPECT_EQ(sizeof(mpgdmux_stream_settings), narrow ? 12u : 16u);
    EXPECT_EQ(sizeof(bufstream), narrow ? 40u : 80u);
    // Neither 78 nor 82 is a multiple of 4, so the record has no tail padding; default alignment
    // would round the size up and fail here.
    EXPECT_EQ(sizeof(packet_info), narrow ? 78u : 82u);
    EXPECT_EQ(sizeof(file_info_struct), 108u);
    EXPECT_EQ(sizeof(program_info_struct), narrow ? 90u : 94u);
    EXPECT_EQ(sizeof(stream_info_struct), narrow ? 86u : 90u);
    EXPECT_EQ(sizeof(mpgdmux_sm_init_settings), narrow ? 76u : 80u);
    EXPECT_EQ(sizeof(mpgdmux_sm_stream_settings), narrow ? 16u : 20u);
    EXPECT_EQ(sizeof(index_entry), 28u);
}

// Sizes alone would miss two equally wide fields changing places, hence the offsets. The columns
// part after a pointer-wide field: in stream_info_struct, descriptors is at 18 in both, while
// pes_scrambling_control moves from 22 to 26.
TEST(Abi, FieldOffsets) {
    const field_offset fields[] = {
        FIELD(mpgdmux_settings, split_source, 24, 24),
        FIELD(mpgdmux_settings, split_seek, 28, 28),
        FIELD(mpgdmux_settings, split_context, 36, 44),
        FIELD(mpgdmux_settings, host_file_io, 40, 52),
        FIELD(mpgdmux_settings, host_io_context, 64, 96),
        FIELD(mpgdmux_settings, source_size, 68, 104),
        FIELD(mpgdmux_parser_settings, user_data, 12, 20),
        FIELD(mpgdmux_stream_settings, output, 8, 8),
        FIELD(bufstream, aux_message, 20, 40),
        FIELD(bufstream, owner, 36, 72),
        FIELD(packet_info, size, 4, 8),
        FIELD(packet_info, packet_position, 12, 16),
        FIELD(packet_info, pts, 28, 32),
        FIELD(packet_info, header, 36, 40),
        FIELD(packet_info, header_size, 68, 72),
        FIELD(packet_info, end_of_stream, 69, 73),
        FIELD(packet_info, audio_payload_size, 70, 74),
        FIELD(file_info_struct, file_size, 16, 16),
        FIELD(file_info_struct, ts_packet_size, 44, 44),
        FIELD(file_info_struct, es_flags, 48, 48),
        FIELD(program_info_struct, section_syntax_indicator, 16, 16),
        FIELD(program_info_struct, descriptor_length, 18, 18),
        FIELD(program_info_struct, descriptors, 22, 22),
        FIELD(stream_info_struct, stream_id, 12, 12),
        FIELD(stream_info_struct, descriptor_length, 14, 14),
        FIELD(stream_info_struct, descriptors, 18, 18),
        FIELD(stream_info_struct, pes_scrambling_control, 22, 26),
        FIELD(stream_info_struct, ts_scrambling_control, 23, 27),
        FIELD(stream_info_struct, stream_flags, 24, 28),
        FIELD(stream_info_struct, language, 25, 29),
        FIELD(mpgdmux_sm_init_settings, input, 4, 4),
        FIELD(mpgdmux_sm_stream_settings, output, 12, 12),
        FIELD(index_entry, picture_type, 24, 24),
        FIELD(index_entry, temporal_reference, 25, 25),
        FIELD(index_entry, picture_flags, 27, 27),
    };
    // EXPECT rather than ASSERT lets one run list every field that moved.
    for (const auto& f : fields) EXPECT_EQ(f.actual, sizeof(void*) == 4 ? f.at32 : f.at64) << f.name;
}

}  // namespace

// The bit reader over a parser's window, and be16/be32.
#include <gtest/gtest.h>

#include "core/bytes.h"
#include "input/bit_reader.h"
#include "support/input_rig.h"

namespace {

TEST(BitReader, PositionedParserReadsTheByteThere) {
    for (source_mode m : {source_mode::system_files, source_mode::host_files, source_mode::split}) {
        for (int64_t p : {0, 1, 31, 32, 33, 95}) {
            SCOPED_TRACE(testing::Message() << mode_name(m) << " at " << p);
            input_rig rig(m, {100});
            ASSERT_EQ(rig.make_parser(32, 1), 0);
            seek_parser(rig.inst, rig.parser, p);
            EXPECT_EQ(rig.parser->position, p + 4);
            EXPECT_EQ(rig.parser->bit_count, 32);
            EXPECT_EQ(read_bits(rig.inst, rig.parser, 8), source_byte(p));
            EXPECT_EQ(rig.parser->end_of_data, 0);
        }
    }
}

// On a 10-byte source the last 4 bytes can be loaded but not read past.
TEST(BitReader, TenByteSource) {
    input_rig rig(source_mode::host_files, {10});
    ASSERT_EQ(rig.make_parser(0, 1), 0);
    seek_parser(rig.inst, rig.parser, 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(read_bits(rig.inst, rig.parser, 8), source_byte(i)) << i;
        EXPECT_EQ(rig.parser->end_of_data, 0) << i;
    }
    uint32_t accumulator = rig.parser->bit_accumulator;
    EXPECT_EQ(read_bits(rig.inst, rig.parser, 8), source_byte(6));
    EXPECT_EQ(rig.parser->end_of_data, 1);
    EXPECT_EQ(rig.parser->bit_accumulator, accumulator);  // nothing consumed
    EXPECT_EQ(peek_bits(rig.inst, rig.parser, 8), 0u);
}

TEST(BitReader, FieldsAcrossByteAndWindowBoundaries) {
    // Bytes 0x12 0x34 0x56 0x78 0x9A 0xBC 0xDE 0xF0 ... through a 3-byte window.
    bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    input_rig rig(source_mode::host_files, {14});
    rig.host.files[rig.names[0]] = data;
    ASSERT_EQ(rig.make_parser(3, 1), 0);
    seek_parser(rig.inst, rig.parser, 0);
    EXPECT_EQ(peek_bits(rig.inst, rig.parser, 32), 0x12345678u);
    EXPECT_EQ(read_bits(rig.inst, rig.parser, 4), 0x1u);
    EXPECT_EQ(read_bits(rig.inst, rig.parser, 12), 0x234u);
    EXPECT_EQ(read_bits(rig.inst, rig.parser, 1), 0u);   // 0x56 = 0101 0110
    EXPECT_EQ(read_bits(rig.inst, rig.parser, 7), 0x56u);
    skip_bits(rig.inst, rig.parser, 32);                 // 0x78 0x9A 0xBC 0xDE
    EXPECT_EQ(read_bits(rig.inst, rig.parser, 16), 0xF011u);
    EXPECT_EQ(rig.parser->end_of_data, 0);
    EXPECT_EQ(rig.parser->error, 0);
}

TEST(BitReader, SkipBeyondTheLoadedBitsDropsThem) {
    input_rig rig(source_mode::host_files, {16});
    bytes data = {0xFF, 0x00, 0xAA, 0x55, 0x0F, 0xF0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
    rig.host.files[rig.names[0]] = data;
    ASSERT_EQ(rig.make_parser(0, 1), 0);
    seek_parser(rig.inst, rig.parser, 0);
    skip_bits(rig.inst, rig.parser, 4);  // 28 valid bits, then a byte: 36
    EXPECT_EQ(rig.parser->bit_count, 28);
    // A count below zero can only follow an early end; force one and check that
    // the next fill lines up with the bit position it stands for.
    rig.parser->bit_count = -4;  // 4 bits of the next byte are already skipped
    rig.parser->bit_accumulator = 0;
    skip_bits(rig.inst, rig.parser, 0);
    EXPECT_EQ(rig.parser->bit_count, 28);
    EXPECT_EQ(peek_bits(rig.inst, rig.parser, 12), 0xFF0u);  // low nibble of 0x0F, then 0xF0
}

TEST(BigEndian, Loads) {
    const uint8_t b[] = {0x81, 0x02, 0xFE, 0x04};
    EXPECT_EQ(be32(b), 0x8102FE04u);
    EXPECT_EQ(be16(b + 2), 0xFE04u);
}

}  // namespace

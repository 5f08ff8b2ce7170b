// The reader slots in file mode and stream mode.
#include "demux/byte_readers.h"
#include "demux/start_code.h"
#include "demux_rig.h"

using namespace demux_test;

namespace {

// Parser numbers start at 1, so parser n sits in slot n - 1.
mpgdmux_parser* parser_of(rig& r, int32_t n) { return r.inst->parsers[n - 1]; }

}  // namespace

// With a 4-byte window, the first read uses up the window and the later ones need a refill.
// Multi-byte reads are big-endian: 00 00 01 ba gives 0x000001ba.
TEST(Readers, FileModeBytesWordsAndTheEnd) {
    bytes source = {0x00, 0x00, 0x01, 0xba, 0x12, 0x34, 0x56};
    rig r(source, SYSTEM_STREAM_PS, {});
    int32_t n = r.parser(4);  // a window smaller than the source
    mpgdmux_parser* p = parser_of(r, n);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    EXPECT_EQ(r.inst->next_u32(r.inst, p), 0x000001bau);
    EXPECT_EQ(r.inst->next_u16(r.inst, p), 0x1234u);
    EXPECT_EQ(r.inst->next_byte(r.inst, p), 0x56u);  // the last byte
    EXPECT_EQ(p->end_of_data, 0);
    EXPECT_EQ(p->position, 7);
    // Only a read past the last byte raises end_of_data. It returns 0, which could also be real
    // data, so callers must check the flag; error stays 0.
    EXPECT_EQ(r.inst->next_byte(r.inst, p), 0u);
    EXPECT_EQ(p->end_of_data, 1);
    EXPECT_EQ(p->error, 0);
}

// A skip longer than several windows reads through and lands on position + n.
TEST(Readers, FileModeSkipAcrossWindows) {
    bytes source = filler(10000, 1);
    rig r(source, SYSTEM_STREAM_PS, {});
    int32_t n = r.parser(1000);
    mpgdmux_parser* p = parser_of(r, n);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 10), 0);
    EXPECT_EQ(r.inst->skip_bytes(r.inst, p, 3500), 0);
    EXPECT_EQ(p->position, 3510);
    EXPECT_EQ(r.inst->next_byte(r.inst, p), source[3510]);
    // The byte read above left position at 3511, and 3511 + 6488 = 9999, the last byte.
    EXPECT_EQ(r.inst->skip_bytes(r.inst, p, 6488), 0);
    EXPECT_EQ(r.inst->next_byte(r.inst, p), source[9999]);
    EXPECT_EQ(r.inst->skip_bytes(r.inst, p, 1), 2);
    EXPECT_EQ(p->end_of_data, 1);
}

// All or nothing: a skip of 7 over 6 bytes returns 2 and moves nothing. A skip of exactly 6
// succeeds but already sets end_of_data, unlike file mode, where reading the last byte leaves it
// 0.
TEST(Readers, StreamModeSkipStopsAtTheFedBytes) {
    bytes fed = {1, 2, 3, 4, 5, 6};
    const struct {
        int32_t skip;
        int32_t result;
        int32_t moved;
        int32_t end;
    } cases[] = {{5, 0, 5, 0}, {6, 0, 6, 1}, {7, 2, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        rig r({}, SYSTEM_STREAM_PS, {}, [](mpgdmux_instance* inst) { inst->streaming_mode = 1; });
        // Stream mode works on the parser embedded in the instance, with cur and window_end
        // pointing straight into the fed buffer.
        mpgdmux_parser& p = r.inst->sm.parser;
        p.cur = fed.data();
        p.window_end = fed.data() + fed.size();
        EXPECT_EQ(r.inst->skip_bytes(r.inst, &p, c.skip), c.result);
        EXPECT_EQ(p.cur - fed.data(), c.moved);
        EXPECT_EQ(p.position, c.moved);
        EXPECT_EQ(p.end_of_data, c.end);
        r.inst->streaming_mode = 0;
    }
}

// A start code cut by the end of the fed bytes stays unconsumed, so that the
// next feed finds it whole.
TEST(Readers, StreamModeStartCodeCutByTheFeed) {
    bytes fed = {0x55, 0x66, 0x00, 0x00, 0x01};
    rig r({}, SYSTEM_STREAM_PS, {}, [](mpgdmux_instance* inst) { inst->streaming_mode = 1; });
    mpgdmux_parser& p = r.inst->sm.parser;
    p.cur = fed.data();
    p.window_end = fed.data() + fed.size();
    uint32_t code = 0;
    EXPECT_EQ(next_start_code(r.inst, &p, &code), 2);
    // Only 0x55 and 0x66 are consumed; 00 00 01 still lacks its fourth byte.
    EXPECT_EQ(p.position, 2);
    // The unconsumed 00 00 01 is repeated at the front of the new buffer, and end_of_data is
    // cleared by hand before parsing resumes.
    bytes more = {0x00, 0x00, 0x01, 0xe0, 0x00};
    p.end_of_data = 0;
    p.cur = more.data();
    p.window_end = more.data() + more.size();
    EXPECT_EQ(next_start_code(r.inst, &p, &code), 0);
    EXPECT_EQ(code, 0x1e0u);
    r.inst->streaming_mode = 0;
}

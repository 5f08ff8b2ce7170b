// Container detection of stream mode: the table of first bytes, and what a
// detection leaves in the instance.
#include <cstring>
#include <gtest/gtest.h>

#include "core/instance.h"
#include "streammode/detect_container.h"
#include "support/test_host.h"

namespace {

// One row of the table: the first eight bytes of an input and the answer expected for them. Two
// tests read it, one passing the bytes straight to detect_kind, the other feeding them through a
// whole session. A kind of -1 means not recognised; min_bytes and unbounded are then placeholders
// that neither test compares.
struct detection_case {
    const char* what;
    uint8_t first[8];
    int32_t kind;
    int32_t min_bytes;
    int32_t unbounded;
};

// Several rows differ in a single deciding byte. Video PES lengths 00 00, 00 50 and 01 00 show
// that both length bytes must be zero for unbounded to be 1, since looking at just one of them
// would misjudge one of the other two. Stream ids 0xef and 0xf0 stand on either side of the last
// accepted video id. A 0x47 at offset 4 gives a transport stream whether or not offset 0 holds
// 0x47 as well.
const detection_case detection_table[] = {
    {"MPEG video sequence header", {0x00, 0x00, 0x01, 0xb3, 0x0a, 0x00, 0x78, 0x13}, SYSTEM_STREAM_ES, 32, 0},
    {"H.264 start code", {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x0d}, SYSTEM_STREAM_ES, 32, 0},
    {"MPEG audio frame", {0xff, 0xfd, 0xa4, 0x00, 0x00, 0x00, 0x00, 0x00}, SYSTEM_STREAM_ES, 32, 0},
    {"ADTS frame", {0xff, 0xf1, 0x4c, 0x80, 0x2e, 0x1f, 0xfc, 0x21}, SYSTEM_STREAM_ES, 32, 0},
    {"AC-3 sync word", {0x0b, 0x77, 0x3a, 0x6b, 0x14, 0x40, 0x43, 0xe1}, SYSTEM_STREAM_ES, 32, 0},
    {"byte-swapped AC-3", {0x77, 0x0b, 0x6b, 0x3a, 0x40, 0x14, 0xe1, 0x43}, SYSTEM_STREAM_ES, 32, 0},
    {"MPEG-2 pack header", {0x00, 0x00, 0x01, 0xba, 0x44, 0x00, 0x04, 0x00}, SYSTEM_STREAM_PS, 345, 0},
    {"MPEG-1 pack header", {0x00, 0x00, 0x01, 0xba, 0x21, 0x00, 0x01, 0x00}, SYSTEM_STREAM_MPEG1, 345, 0},
    {"unbounded MPEG-2 video PES", {0x00, 0x00, 0x01, 0xe0, 0x00, 0x00, 0x80, 0x80}, SYSTEM_STREAM_PS, 260, 1},
    {"short MPEG-2 video PES (length 0x0050)", {0x00, 0x00, 0x01, 0xe0, 0x00, 0x50, 0x80, 0x80}, SYSTEM_STREAM_PS, 260, 0},
    {"MPEG-2 video PES of length 0x0100", {0x00, 0x00, 0x01, 0xe0, 0x01, 0x00, 0x80, 0x80}, SYSTEM_STREAM_PS, 260, 0},
    {"bounded MPEG-1 video PES", {0x00, 0x00, 0x01, 0xe0, 0x07, 0xec, 0x0f, 0x00}, SYSTEM_STREAM_MPEG1, 260, 0},
    {"MPEG-2 audio PES", {0x00, 0x00, 0x01, 0xc0, 0x01, 0x00, 0x81, 0x80}, SYSTEM_STREAM_PS, 260, 0},
    {"last video stream_id 0xef", {0x00, 0x00, 0x01, 0xef, 0x01, 0x00, 0x81, 0x80}, SYSTEM_STREAM_PS, 260, 0},
    {"transport sync byte", {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xb0, 0x0d}, SYSTEM_STREAM_TS, 188, 0},
    {"PVA packet", {0x41, 0x56, 0x01, 0x00, 0x55, 0x00, 0x10, 0x00}, SYSTEM_STREAM_PVA, 268, 0},
    {"private stream 1 PES", {0x00, 0x00, 0x01, 0xbd, 0x07, 0xec, 0x81, 0x80}, -1, 0, 0},
    {"stream_id 0xf0", {0x00, 0x00, 0x01, 0xf0, 0x00, 0x10, 0x81, 0x80}, -1, 0, 0},
    {"RIFF header", {'R', 'I', 'F', 'F', 0x24, 0x00, 0x00, 0x00}, -1, 0, 0},
    {"ID3 tag", {'I', 'D', '3', 0x03, 0x00, 0x00, 0x00, 0x00}, -1, 0, 0},
    {"192-byte transport period", {0x00, 0x01, 0x2c, 0x8a, 0x47, 0x40, 0x00, 0x10}, SYSTEM_STREAM_TS, 188, 0},
    {"time stamp beginning with 0x47", {0x47, 0x01, 0x2c, 0x8a, 0x47, 0x40, 0x00, 0x10}, SYSTEM_STREAM_TS, 188, 0},
    {"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, -1, 0, 0},
};

TEST(StreamModeDetect, TableOfFirstBytes) {
    for (const detection_case& c : detection_table) {
        detected_container d = detect_kind(c.first);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        // A refused row promises only its kind, so the other two fields are left unchecked.
        if (c.kind >= 0) {
            EXPECT_EQ(d.min_bytes, c.min_bytes) << c.what;
            EXPECT_EQ(d.unbounded_video, c.unbounded) << c.what;
        }
    }
}

TEST(StreamModeDetect, MinBytesOfAGivenKind) {
    // Indexed by the kind's own value, so renumbering the SYSTEM_STREAM constants breaks this
    // array. With the kind given there are no first bytes to judge by: a program stream gets 345
    // here, while detection from a bare PES start gives 260.
    const int32_t expected[] = {32, 345, 345, 188, 268};
    for (int32_t kind = SYSTEM_STREAM_ES; kind <= SYSTEM_STREAM_PVA; ++kind)
        EXPECT_EQ(min_bytes_of_kind(kind), expected[kind]) << kind;
}

// Detection through the input: the kind lands in the instance and in the
// stream-mode parser, and an unbounded video PES start marks both.
TEST(StreamModeDetect, DetectionSetsTheInstance) {
    // Each row gets its own host, instance and input, so no flag or held byte carries over from
    // the row before.
    for (const detection_case& c : detection_table) {
        test_host host;
        mpgdmux_instance* inst = host.create(host.system_files());
        memory_input in;
        mpgdmux_sm_init_settings init{};
        init.system_stream_type = -1;
        init.input = in.get();
        ASSERT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);
        EXPECT_EQ(inst->sm.state, stream_mode_phase::detecting);
        // Seven bytes are not enough to decide.
        EXPECT_EQ(in.feed(c.first, 7), 0) << c.what;
        EXPECT_EQ(inst->sm.state, stream_mode_phase::detecting) << c.what;
        // The input still holds the first seven bytes, so this one completes the row's eight and
        // detection runs on all of them.
        int32_t r = in.feed(c.first + 7, 1);
        // This must be tested before the sign of the kind: the ID3 row also has kind -1, and the
        // next branch would expect -1 where the feed returns 0.
        if (!std::memcmp(c.first, "ID3", 3)) {
            // A tag header is waited on (its size comes in the next bytes), not refused.
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_EQ(inst->sm.state, stream_mode_phase::detecting) << c.what;
            EXPECT_EQ(in.consumed, 0) << c.what;
        } else if (c.kind < 0) {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_EQ(inst->sm.state, stream_mode_phase::detecting) << c.what;
            EXPECT_TRUE(host.errors.empty()) << c.what;  // unrecognised bytes are not reported
            EXPECT_EQ(in.consumed, 0) << c.what;
        } else {
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_EQ(inst->sm.state, stream_mode_phase::demultiplexing) << c.what;
            // The kind is kept in two places, the file information and the stream-mode parser, and
            // both must agree.
            EXPECT_EQ(inst->file.info.system_stream_type, c.kind) << c.what;
            EXPECT_EQ(inst->sm.parser.container_kind, c.kind) << c.what;
            EXPECT_EQ(inst->sm.min_bytes, c.min_bytes) << c.what;
            EXPECT_EQ(inst->unbounded_video_pes, c.unbounded) << c.what;
            EXPECT_EQ(inst->sm.parser.unbounded_video, c.unbounded) << c.what;
            // Detection never assumes a 192-byte period (the demux learns it
            // from the first packets), DVD substreams or bare PES.
            EXPECT_EQ(inst->ts_extra_bytes, 0) << c.what;
            EXPECT_EQ(inst->dvd_substreams, 0) << c.what;
            EXPECT_EQ(inst->pes_only, 0) << c.what;
            EXPECT_NE(inst->demux_routine, nullptr) << c.what;
        }
        // Done also ends a session still detecting. The argument 1 discards the held bytes instead
        // of draining them.
        EXPECT_EQ(mpegDemuxStreamModeDone(inst, 1), 0);
        // Read between done and free, while the instance still exists. The unbounded row had set
        // the second flag to 1, so its 0 shows that done clears it.
        EXPECT_EQ(inst->streaming_mode, 0);
        EXPECT_EQ(inst->unbounded_video_pes, 0);
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }
}

// A failed detection consumes nothing, so a later announcement decides on the
// same first bytes; a failed peek is retried the same way.
TEST(StreamModeDetect, RetriedOnTheSameFirstBytes) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    memory_input in;
    mpgdmux_sm_init_settings init{};
    init.system_stream_type = -1;
    init.input = in.get();
    ASSERT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);
    const uint8_t ts[8] = {0x47, 0x1f, 0xff, 0x10, 0xff, 0xff, 0xff, 0xff};
    // One failed peek fails the announcement during detection, unlike in demultiplexing, where the
    // peek is repeated with the count from avail_bytes.
    in.peek_fails = 1;
    EXPECT_EQ(in.feed(ts, 8), -1);
    EXPECT_EQ(inst->sm.state, stream_mode_phase::detecting);
    // The eight bytes stayed in the input after the failure, so nothing has to be fed again.
    EXPECT_EQ(in.feed(nullptr, 0), 0);  // an announcement of 0 bytes tries again
    EXPECT_EQ(inst->sm.state, stream_mode_phase::demultiplexing);
    EXPECT_EQ(inst->file.info.system_stream_type, SYSTEM_STREAM_TS);
    // Detection only looks at the bytes, and eight are fewer than the 188 a transport stream waits
    // for, so none is consumed yet.
    EXPECT_EQ(in.consumed, 0);
    EXPECT_TRUE(host.errors.empty());
    // Freed without done while stream mode is on: free must end the session itself and return
    // every block.
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace

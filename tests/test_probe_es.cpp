// Elementary streams, bare PES streams, PVA, and what the probe refuses,
// built byte by byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/catalogue_view.h"
#include "support/stream_builders.h"

namespace {

const std::vector<std::string> NO_ERRORS;

// Sync, ID, layer, no CRC, bitrate index, sampling frequency index, padding.
constexpr uint32_t mpa(int id, int layer, int bitrate_index, int sf, int padding = 0) {
    return 0xFFF00000u | uint32_t(id) << 19 | uint32_t(4 - layer) << 17 | 1u << 16 | uint32_t(bitrate_index) << 12 |
           uint32_t(sf) << 10 | uint32_t(padding) << 9 | 0xC4;
}

bytes frames(std::initializer_list<uint32_t> headers, int times = 1) {
    bytes out;
    for (int i = 0; i < times; ++i)
        for (uint32_t h : headers) append(out, mpeg_audio_frame(h));
    return out;
}

// Enough filler after the frames that the second header is never in the
// last four bytes of the source, which the reader cannot test.
bytes tail(const bytes& b) { return concat({b, filled(64, 0x00)}); }

TEST(ElementaryAudio, Layer2At48kHzHasFramesOf576Bytes) {
    uint32_t h = mpa(1, 2, 10, 1);  // 192 kbit/s, 48 kHz
    ASSERT_EQ(mpeg_audio_frame(h).size(), 576u);
    catalogue_view v = open_bytes(tail(frames({h}, 3)));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_ES);
    EXPECT_EQ(describe(v.stream(0, 0)), "type 3 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
}

TEST(ElementaryAudio, PaddedFirstFrameAt44kHzMovesTheSecondHeader) {
    uint32_t padded = mpa(1, 2, 9, 0, 1);  // 160 kbit/s, 44.1 kHz: 522 + 1 bytes
    uint32_t plain = mpa(1, 2, 9, 0, 0);
    // Nothing before or between the frames could pass for a header, so only
    // the test at offset 0 with the padding byte counted can match.
    catalogue_view v = open_bytes(tail(frames({padded, plain})));
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs[0].streams.size(), 1u);
    EXPECT_EQ(+(v.stream(0, 0).stream_type), 3);
}

// MPEG-2 Layer III frames hold 576 samples: 72 x bitrate / rate bytes. With
// a variable bitrate, a length of twice that lands inside a frame.
TEST(ElementaryAudio, Mpeg2Layer3VariableBitrateIsRecognised) {
    uint32_t low = mpa(0, 3, 4, 0);   // 32 kbit/s at 22.05 kHz: 104 bytes
    uint32_t high = mpa(0, 3, 8, 0);  // 64 kbit/s: 208 bytes
    ASSERT_EQ(mpeg_audio_frame(low).size(), 104u);
    catalogue_view v = open_bytes(tail(frames({low, high}, 20)));
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs.size(), 1u);
    ASSERT_EQ(v.programs[0].streams.size(), 1u);
    EXPECT_EQ(describe(v.stream(0, 0)), "type 4 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
}

TEST(ElementaryAudio, FreeFormatIsNotRecognised) {
    bytes free_format = filled(2000, 0x00);
    for (size_t at = 0; at + 4 < free_format.size(); at += 417) {
        uint32_t h = mpa(1, 2, 0, 1);
        for (int i = 0; i < 4; ++i) free_format[at + size_t(i)] = uint8_t(h >> (24 - 8 * i));
    }
    catalogue_view v = open_bytes(free_format);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_ES);
    EXPECT_EQ(+(v.file.num_programs), 1);
    EXPECT_TRUE(v.programs[0].streams.empty());
}

TEST(ElementaryAudio, AdtsFramesDifferingInProtectionMatch) {
    bytes s = concat({adts_frame(300, false), adts_frame(280, true), adts_frame(300, false)});
    catalogue_view v = open_bytes(tail(s));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(describe(v.stream(0, 0)), "type 17 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
    catalogue_view mpeg2 = open_bytes(tail(repeat(adts_frame(300, false, 3, true), 3)));
    ASSERT_EQ(mpeg2.result, 0);
    EXPECT_EQ(+(mpeg2.stream(0, 0).stream_type), 15);
}

struct ac3_case {
    const char* name;
    bool swapped, prefixed;
};

class Ac3Layouts : public testing::TestWithParam<ac3_case> {};

TEST_P(Ac3Layouts, AreRecognised) {
    const ac3_case& c = GetParam();
    bytes frame = ac3_frame(0, 14);  // 48 kHz, 112 kbit/s: 448 bytes
    ASSERT_EQ(frame.size(), 448u);
    if (c.swapped) frame = byte_swapped(frame);
    bytes unit = c.prefixed ? concat({filled(16, 0x00), frame}) : frame;
    catalogue_view v = open_bytes(tail(repeat(unit, 3)));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(describe(v.stream(0, 0)), "type 129 kind 3 pid 0 id 0xBD sub 0x80 desc 0 pes_sc 0 ts_sc 0");
    EXPECT_EQ(+(v.file.es_flags), c.prefixed ? ES_FLAG_PREFIXED_AC3 : 0u);
}

INSTANTIATE_TEST_SUITE_P(Probe, Ac3Layouts,
                         testing::Values(ac3_case{"plain", false, false}, ac3_case{"swapped", true, false},
                                         ac3_case{"prefixed", false, true}, ac3_case{"swapped_prefixed", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElementaryVideo, SequenceExtensionMakesMpeg2) {
    catalogue_view m2 = open_bytes(tail(mpeg_video_sequence(true)));
    ASSERT_EQ(m2.result, 0);
    EXPECT_EQ(describe(m2.stream(0, 0)), "type 2 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
    catalogue_view m1 = open_bytes(tail(mpeg_video_sequence(false)));
    ASSERT_EQ(m1.result, 0);
    EXPECT_EQ(+(m1.stream(0, 0).stream_type), 1);
}

TEST(ElementaryVideo, H264StartingWithAnAccessUnitDelimiter) {
    bytes s = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1E};
    catalogue_view v = open_bytes(tail(s));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(describe(v.stream(0, 0)), "type 27 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
}

TEST(ElementaryVideo, H264WithThreeByteStartCodeIsFoundAtAFourByteOne) {
    // 00 00 01 67 first: the test at 0 does not apply; the scan finds the
    // four-byte start code of the following access unit delimiter.
    bytes s = {0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1E, 0x11, 0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
    catalogue_view v = open_bytes(tail(s));
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs[0].streams.size(), 1u);
    EXPECT_EQ(+(v.stream(0, 0).stream_type), 27);
}

TEST(BarePes, AudioAndVideoPesStreams) {
    catalogue_view audio = open_bytes(tail(repeat(pes(0xC1, filled(100, 0x11)), 3)));
    ASSERT_EQ(audio.result, 0);
    EXPECT_EQ(+(audio.file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(describe(audio.stream(0, 0)), "type 0 kind 2 pid 0 id 0xC1 sub 0x00 desc 0 pes_sc 0 ts_sc 0");

    catalogue_view mpeg1 = open_bytes(tail(repeat(pes(0xE2, filled(100, 0x11), {.mpeg1 = true}), 3)));
    ASSERT_EQ(mpeg1.result, 0);
    EXPECT_EQ(+(mpeg1.file.system_stream_type), SYSTEM_STREAM_MPEG1);
    EXPECT_EQ(+(mpeg1.stream(0, 0).stream_kind), STREAM_KIND_VIDEO);
    EXPECT_EQ(+(mpeg1.stream(0, 0).stream_id), 0xE2);
}

TEST(BarePes, UnboundedAudioFailsUnboundedVideoIsAccepted) {
    catalogue_view audio = open_bytes(tail(pes_unbounded(0xC0, filled(300, 0x11))));
    EXPECT_EQ(audio.result, 1);
    EXPECT_EQ(audio.errors, std::vector<std::string>{"Unknown file type"});

    catalogue_view video = open_bytes(tail(pes_unbounded(0xE0, filled(300, 0x11))));
    ASSERT_EQ(video.result, 0);
    EXPECT_EQ(+(video.file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(+(video.stream(0, 0).stream_kind), STREAM_KIND_VIDEO);
}

TEST(Pva, VideoAndAudioStreams) {
    bytes s = concat({pva_packet(1, filled(200, 0x11)), pva_packet(2, concat({{0x00, 0x00, 0x01, 0xC0}, filled(96, 0)})),
                      pva_packet(1, filled(200, 0x11))});
    catalogue_view v = open_bytes(tail(s));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_PVA);
    ASSERT_EQ(v.programs[0].streams.size(), 2u);
    EXPECT_EQ(describe(v.stream(0, 0)), "type 2 kind 1 pid 1 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
    EXPECT_EQ(describe(v.stream(0, 1)), "type 0 kind 2 pid 2 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
}

TEST(Pva, OnlyAtTheStartWithTheNextPacketRightBehind) {
    bytes gap = concat({pva_packet(1, filled(200, 0x11)), {0x00}, pva_packet(1, filled(200, 0x11))});
    catalogue_view v = open_bytes(tail(gap));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_ES);
}

struct refusal_case {
    const char* name;
    bytes data;
    int32_t result;
    int32_t system_stream_type;
};

class Refusals : public testing::TestWithParam<refusal_case> {};

TEST_P(Refusals, AtTheStartOfTheSource) {
    const refusal_case& c = GetParam();
    catalogue_view v = open_bytes(c.data);
    EXPECT_EQ(v.result, c.result);
    if (c.result) {
        EXPECT_EQ(v.errors, std::vector<std::string>{"Unknown file type"});
    } else {
        EXPECT_EQ(+(v.file.system_stream_type), c.system_stream_type);
    }
}

const uint32_t L2 = mpa(1, 2, 10, 1);

INSTANTIATE_TEST_SUITE_P(
    Probe, Refusals,
    testing::Values(
        refusal_case{"wave", concat({{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, tail(frames({L2}, 3))}), 1, 0},
        // Another RIFF form is probed like any file: here its MPEG audio is found.
        refusal_case{"riff_avi", concat({{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I', ' '}, tail(frames({L2}, 3))}), 0,
                     SYSTEM_STREAM_ES},
        // MPEG audio behind an ID3v2 tag is read, also a little behind the
        // tag's end (padding its size leaves out), behind a footer and behind
        // tags in a row; a tag with anything else behind it is refused.
        refusal_case{"id3v2", concat({{'I', 'D', '3', 3, 0, 0, 0, 0, 0x01, 0x10}, filled(400 - 10, 0), tail(frames({L2}, 3))}),
                     0, SYSTEM_STREAM_ES},
        refusal_case{"id3v24_footer",
                     concat({{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20}, filled(20, 0xFF),
                             {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 20}, tail(frames({L2}, 3))}),
                     0, SYSTEM_STREAM_ES},
        refusal_case{"id3v2_twice",
                     concat({{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4}, filled(4, 0xFF), {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4},
                             filled(4, 0xFF), tail(frames({L2}, 3))}),
                     0, SYSTEM_STREAM_ES},
        // Cover art makes tags larger than the probe window (2 MiB): 2.5 MiB here.
        refusal_case{"id3v2_larger_than_the_window",
                     concat({{'I', 'D', '3', 3, 0, 0, 1, 0x20, 0, 0}, filled(2621440, 0), tail(frames({L2}, 3))}), 0,
                     SYSTEM_STREAM_ES},
        refusal_case{"id3v2_no_audio", concat({{'I', 'D', '3', 3, 0, 0, 0, 0, 0x01, 0x10}, filled(40000, 0)}), 1, 0},
        refusal_case{"id3v2_video_behind", concat({{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, mpeg_video_sequence(true)}), 1, 0},
        // A size byte with its top bit set is not a tag header.
        refusal_case{"id3_bad_size", concat({{'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}, tail(frames({L2}, 3))}), 0,
                     SYSTEM_STREAM_ES}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading zero bytes are skipped within the probe window like every other
// probe step: a sequence header behind more zeros than the window holds is
// not looked for, and nothing far beyond the window is read.
TEST(LeadingZeros, AreSkippedOnlyWithinTheProbeWindow) {
    constexpr int64_t MIB = 1048576;
    const struct {
        int64_t zeros;
        bool found;
    } cases[] = {{1000, true}, {8 * MIB, false}};
    for (const auto& c : cases) {
        const bytes data = tail(concat({filled(size_t(c.zeros), 0x00), {0x01, 0x00, 0x00, 0x00, 0x01},
                                        mpeg_video_sequence(true)}));
        open_options o;
        o.name = "zeros.m2v";
        o.probe_size_mib = 1;
        const catalogue_view v = open_bytes(data, o);
        ASSERT_EQ(v.result, 0) << c.zeros;
        EXPECT_EQ(v.errors, NO_ERRORS) << c.zeros;
        EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_ES) << c.zeros;
        ASSERT_EQ(v.programs.size(), 1u) << c.zeros;
        EXPECT_EQ(v.programs[0].streams.size(), c.found ? 1u : 0u) << c.zeros;
        // One window and one read buffer beyond it at most.
        EXPECT_LE(v.furthest_read, 2 * MIB) << c.zeros;
    }
}

TEST(RandomBytes, AreAnElementaryStreamWithoutStreams) {
    std::mt19937 rng(7);
    bytes data(100000);
    for (uint8_t& b : data) b = uint8_t(rng() % 0x47);  // no sync byte, no 0xFF, few start codes
    catalogue_view v = open_bytes(data);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_ES);
    EXPECT_EQ(+(v.file.num_programs), 1);
    EXPECT_TRUE(v.programs[0].streams.empty());
}

}  // namespace

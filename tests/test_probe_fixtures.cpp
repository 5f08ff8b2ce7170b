// Real files from independent muxers (tests/data/make_fixtures.sh), opened
// through the public API and checked field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue_view.h"

namespace {

// Opens media files from the test data directory and compares the catalogue read from them with a
// table of expected values. Each row of CASES becomes one parameterised test: the row's path goes
// to open_path, and the returned view is compared first at file level, then program by program.
// Stream records are compared as describe() text, so a mismatch prints the whole record. The plain
// tests after it check descriptor bytes, file size, refusal and the sample file. Each test opens
// its own file, so they can run in any order.
struct program_expectation {
    // Rows fill these by position: {1, 4096, 256, ...} means program 1, PMT PID 4096, PCR PID 256.
    // Swapping members here would still compile and silently change every row.
    int32_t program_number, pmt_pid, pcr_pid;
    // Raw descriptor loop, tag and length bytes included. The M2TS row has two descriptors of 2 +
    // 4 bytes, so descriptor_length must be 12; {} expects 0.
    bytes descriptors;
    std::vector<std::string> streams;  // describe() of each stream record
};

struct fixture_case {
    // Relative to data_dir, and also the source of the test name.
    const char* file;
    int32_t system_stream_type;
    // 188, or 192 when a 4-byte time code precedes each packet; 0 in rows that are not transport
    // streams.
    int32_t ts_packet_size;
    std::vector<program_expectation> programs;
};

// The build must define the macro as a string. The tests add the slash before the file name
// themselves.
const std::string data_dir = MPGDMUX_TEST_DATA;

// The expectations follow the cataloguing rules; ffprobe's view of every file
// is in tests/data/ffprobe_views.txt and agrees on the streams and PIDs.
const fixture_case CASES[] = {
    {"es_mp2_48k_192k.mp2", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 3 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    // MPEG-2 Layer III at 22.05 kHz, variable bitrate: frames of 72 x bitrate / rate bytes.
    {"es_mp3_22k_vbr.mp3", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 4 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"es_mp3_48k.mp3", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 3 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    // The same audio behind an ID3v2.3 tag.
    {"es_mp3_id3.mp3", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 3 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    // ffmpeg's ADTS writer sets ID 0 (MPEG-4 AAC): stream_type 17.
    {"es_aac.adts", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 17 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"es_ac3_48k_192k.ac3", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 129 kind 3 pid 0 id 0xBD sub 0x80 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"es_video.m1v", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 1 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"es_video.m2v", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 2 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"es_video.h264", SYSTEM_STREAM_ES, 0, {{0, 0, 0, {}, {"type 27 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"ts_two_programs.ts",
     SYSTEM_STREAM_TS,
     188,
     {{1, 4096, 256, {}, {"type 2 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                          "type 3 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}},
      {2, 4097, 258, {}, {"type 2 kind 1 pid 258 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                          "type 3 kind 2 pid 259 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    // M2TS mode: 4-byte time codes, an "HDMV" registration in the program
    // info, and AC-3 carried with stream_id 0xFD as Blu-ray does.
    {"ts_m2ts_h264_ac3.m2ts",
     SYSTEM_STREAM_TS,
     192,
     {{1, 256, 4113, {0x05, 0x04, 'H', 'D', 'M', 'V', 0x88, 0x04, 0x0F, 0xFF, 0xFC, 0xFC},
       {"type 27 kind 1 pid 4113 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
        "type 129 kind 3 pid 4352 id 0xFD sub 0x00 desc 6 pes_sc 0 ts_sc 0"}}}},
    // DVD: navigation packs first, as they lead every VOBU; AC-3 is substream 0x80.
    {"ps_dvd_ac3.vob",
     SYSTEM_STREAM_PS,
     0,
     {{0, 0, 0, {}, {"type 0 kind 10 pid 0 id 0xBF sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 11 pid 0 id 0xBF sub 0x01 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 3 pid 0 id 0xBD sub 0x80 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"ps_mplex_dvd.vob",
     SYSTEM_STREAM_PS,
     0,
     {{0, 0, 0, {}, {"type 0 kind 10 pid 0 id 0xBF sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 11 pid 0 id 0xBF sub 0x01 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 3 pid 0 id 0xBD sub 0x80 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"ps_mpeg2_mp2.mpg",
     SYSTEM_STREAM_PS,
     0,
     {{0, 0, 0, {}, {"type 0 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"ps_mpeg1_ffmpeg.mpg",
     SYSTEM_STREAM_MPEG1,
     0,
     {{0, 0, 0, {}, {"type 0 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
    {"ps_mpeg1_mplex.mpg",
     SYSTEM_STREAM_MPEG1,
     0,
     {{0, 0, 0, {}, {"type 0 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                     "type 0 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}}}},
};

// Only the TEST_P below uses this class. The plain TESTs named RealFixture derive from
// testing::Test, and the parameterised ones run under the TestsData/ prefix, so the two remain
// separate suites.
class RealFixture : public testing::TestWithParam<fixture_case> {};

TEST_P(RealFixture, OpensWithTheExpectedCatalogue) {
    const fixture_case& c = GetParam();
    catalogue_view v = open_path(data_dir + "/" + c.file);
    ASSERT_EQ(v.result, 0) << testing::PrintToString(v.errors);
    EXPECT_TRUE(v.errors.empty()) << testing::PrintToString(v.errors);
    // Unary plus yields a temporary copy of the value, so the macro, which takes its arguments by
    // reference, never binds to the struct field itself.
    EXPECT_EQ(+(v.file.system_stream_type), c.system_stream_type);
    EXPECT_EQ(+(v.file.ts_packet_size), c.ts_packet_size);
    EXPECT_EQ(+(v.file.es_flags), 0u);
    EXPECT_EQ(+(v.file.num_titles), 0);
    EXPECT_EQ(+(v.file.num_angles), 0);
    // Must stop the test on a mismatch, because the loop indexes v.programs by the expected count.
    ASSERT_EQ(v.programs.size(), c.programs.size());
    for (size_t p = 0; p < c.programs.size(); ++p) {
        const program_expectation& e = c.programs[p];
        const program_view& got = v.programs[p];
        EXPECT_EQ(+(got.info.program_number), e.program_number) << p;
        EXPECT_EQ(+(got.info.pmt_pid), e.pmt_pid) << p;
        EXPECT_EQ(+(got.info.pcr_pid), e.pcr_pid) << p;
        EXPECT_EQ(got.descriptors, e.descriptors) << p;
        EXPECT_EQ(+(got.info.descriptor_length), int32_t(e.descriptors.size()));
        EXPECT_EQ(+(got.info.section_syntax_indicator), c.system_stream_type == SYSTEM_STREAM_TS ? 1 : 0);
        std::vector<std::string> streams;
        for (const stream_view& s : got.streams) streams.push_back(describe(s.info));
        // Comparing whole vectors checks count and order as well as content, so a row must list
        // its streams in catalogue order.
        EXPECT_EQ(streams, e.streams) << "program " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(TestsData, RealFixture, testing::ValuesIn(CASES), [](const auto& info) {
    std::string name = info.param.file;
    // GoogleTest accepts only letters, digits and underscores here: "es_aac.adts" becomes
    // "es_aac_adts". Two files that differ only in punctuation would get the same name, which it
    // rejects.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(RealFixture, TransportStreamDescriptorsAreCopied) {
    catalogue_view v = open_path(data_dir + "/ts_m2ts_h264_ac3.m2ts");
    ASSERT_EQ(v.result, 0);
    // Tag 0x05, length 4 and four letters make six bytes, matching "desc 6" in this file's row of
    // CASES.
    EXPECT_EQ(v.programs[0].streams[1].descriptors, (bytes{0x05, 0x04, 'A', 'C', '-', '3'}));
    // A stream without descriptors has a null pointer, not a pointer to an empty block.
    EXPECT_EQ(+(v.programs[0].streams[0].info.descriptors), nullptr);
}

TEST(RealFixture, FileSizeIsTheSourceSize) {
    catalogue_view v = open_path(data_dir + "/ps_dvd_ac3.vob");
    ASSERT_EQ(v.result, 0);
    // The expected size is taken from the file itself, so regenerating the fixture needs no change
    // here.
    EXPECT_EQ(+(v.file.file_size), int64_t(read_file(data_dir + "/ps_dvd_ac3.vob").size()));
}

// Refused whatever follows: a RIFF WAVE file.
TEST(RealFixture, WaveFilesAreRefused) {
    for (const char* file : {"riff_wave.wav"}) {
        catalogue_view v = open_path(data_dir + "/" + file);
        EXPECT_EQ(v.result, 1) << file;
        // The list must match exactly, so an additional message would fail too.
        EXPECT_EQ(v.errors, std::vector<std::string>{"Unknown file type"}) << file;
    }
}

TEST(Samples, ReadmeSampleOpens) {
    // The std::string is needed for the concatenation, since two string literals cannot be added
    // with +.
    catalogue_view v = open_path(std::string(MPGDMUX_SAMPLES) + "/two_programs.ts");
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.num_programs), 2);
}

}  // namespace

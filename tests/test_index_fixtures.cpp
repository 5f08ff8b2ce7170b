// The index of real transport streams made by ffmpeg (tests/data/index, see
// make_index_fixtures.sh) against ffprobe's packets and picture types.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "index_catalogue.h"

using namespace index_test;

namespace {

// Builds indexes over fixture streams and compares the entries with columns of text kept beside
// them, then repeats the build without picture examination, through the public calls, over damaged
// copies and over 192-byte packets. The first tests name the streams by hand with the PIDs below,
// video first, so entries(0) is the video index and entries(1) the audio index. The IndexPublic
// tests open a file instead and find its streams through the program info. A missing text file
// reads as an empty list, so the emptiness checks have to come before the comparisons that rely on
// them.
constexpr int32_t VIDEO_PID = 0x100;  // ffmpeg's first elementary PID
constexpr int32_t AUDIO_PID = 0x101;

struct probe_packet {
    int64_t pos;
    int64_t pts;  // 90 kHz, -1 = N/A
    int64_t dts;
    char type;    // I, P, B
};

// std::stoll throws on text that is no number, so a malformed column ends the test instead of
// passing as a value.
int64_t number_or_none(const std::string& s) { return s == "N/A" ? -1 : std::stoll(s); }

// Reading stops at the first row that lacks one of its four columns, and a file that cannot be
// opened gives an empty vector. A successful read leaves type non-empty, so type[0] exists.
std::vector<probe_packet> read_expected(const std::string& path) {
    std::vector<probe_packet> out;
    std::ifstream in(path);
    std::string pos, pts, dts, type;
    while (in >> pos >> pts >> dts >> type)
        out.push_back({std::stoll(pos), number_or_none(pts), number_or_none(dts), type[0]});
    return out;
}

// Any other letter gives 0, the value that entries have when no picture was examined.
uint8_t type_code(char t) { return t == 'I' ? 1 : t == 'P' ? 2 : t == 'B' ? 3 : 0; }

struct fixture_case {
    const char* name;
    int32_t stream_type;  // 2 MPEG-2, 27 H.264, 36 HEVC (which has no stream kind)
    // Decides only whether the audio entries are compared with the .audio.txt file; the audio PID
    // is given to the index in every case.
    bool audio;
};

class IndexFixture : public ::testing::TestWithParam<fixture_case> {};

TEST_P(IndexFixture, MatchesFfprobe) {
    const fixture_case& c = GetParam();
    std::string base = std::string(MPGDMUX_TEST_DATA) + "/index/" + c.name;
    bytes ts = read_file(base + ".ts");
    ASSERT_FALSE(ts.empty());
    std::vector<probe_packet> expected = read_expected(base + ".expected.txt");
    ASSERT_FALSE(expected.empty());

    const bool mpeg = c.stream_type == 2;
    // HEVC goes in as a stream of another kind, so its pictures can be found only if the build
    // goes by stream type 36 and not by the kind alone.
    const int32_t kind = c.stream_type == 36 ? STREAM_KIND_OTHER : STREAM_KIND_VIDEO;
    indexed_source src(ts, {{VIDEO_PID, kind, c.stream_type}, {AUDIO_PID, STREAM_KIND_MPEG_AUDIO, 3}});
    // The 1 asks for picture examination. With 0 the entries keep picture_type 0, as
    // OneEntryPerPesStart checks.
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0);
    EXPECT_TRUE(src.host.errors.empty());
    std::vector<index_entry> video = src.entries(0);
    // This has to stop the test on a mismatch, since the loop below uses one index for both
    // vectors.
    ASSERT_EQ(video.size(), expected.size());
    for (size_t i = 0; i < video.size(); ++i) {
        const probe_packet& p = expected[i];
        EXPECT_EQ(int64_t(video[i].packet_pos), p.pos) << i;
        // Entries count in 27 MHz units and ffprobe in 90 kHz units, hence the factor 300: a PTS
        // of 3600 becomes 1080000.
        EXPECT_EQ(int64_t(video[i].pts), p.pts * 300) << i;
        // ffmpeg writes no DTS when it equals the PTS; ffprobe shows it anyway.
        if (video[i].dts == -1) {
            // Both sides come from ffprobe here, so no factor is needed.
            EXPECT_EQ(int64_t(p.dts), p.pts) << i;
        } else {
            EXPECT_EQ(int64_t(video[i].dts), p.dts * 300) << i;
        }
        EXPECT_EQ(video[i].picture_type, type_code(p.type)) << i << " at " << p.pos;
        // 0xFFFF stands for no order count. A count of -1 has the same 16 bits, so a fixture with
        // such a picture would fail here.
        EXPECT_NE(uint16_t(video[i].temporal_reference), 0xFFFF) << i;
    }
    // The first picture is an intra picture behind a sequence header.
    EXPECT_EQ(video[0].picture_flags & (INDEX_FLAG_SEQUENCE | INDEX_FLAG_INTRA),
              INDEX_FLAG_SEQUENCE | INDEX_FLAG_INTRA);

    // Within each IDR or random access period (H.264, HEVC) or GOP (MPEG-2) the
    // order of picture order counts or temporal references is the order of
    // presentation.
    const uint8_t period_flag = mpeg ? INDEX_FLAG_GOP : INDEX_FLAG_INTRA;
    size_t periods = 0;
    // Each pass takes one period, the entries from start up to the next flagged one. Since end is
    // at least start + 1, the loop moves on even when a period holds a single picture.
    for (size_t start = 0; start < video.size();) {
        // The search for end stops only at a flagged entry or at the end of the index, so this
        // check can fail only for the first period.
        EXPECT_TRUE(video[start].picture_flags & period_flag) << start;
        EXPECT_EQ(video[start].picture_type, 1) << start;
        size_t end = start + 1;
        while (end < video.size() && !(video[end].picture_flags & period_flag)) ++end;
        // Two copies of one period are sorted by different keys; if the keys agree, both end in
        // the same sequence of packet positions.
        std::vector<index_entry> by_order(video.begin() + long(start), video.begin() + long(end));
        std::vector<index_entry> by_pts = by_order;
        // The comparison is signed because leading pictures can have negative order counts: 0xFFFE
        // is -2 and belongs before 0, while unsigned it would sort last.
        std::stable_sort(by_order.begin(), by_order.end(), [](const index_entry& a, const index_entry& b) {
            return int16_t(a.temporal_reference) < int16_t(b.temporal_reference);
        });
        std::stable_sort(by_pts.begin(), by_pts.end(),
                         [](const index_entry& a, const index_entry& b) { return a.pts < b.pts; });
        for (size_t i = 0; i < by_order.size(); ++i) EXPECT_EQ(int64_t(by_order[i].packet_pos), int64_t(by_pts[i].packet_pos));
        if (c.stream_type == 27) {
            EXPECT_EQ(uint16_t(video[start].temporal_reference), 0);
        }
        ++periods;
        start = end;
    }
    EXPECT_GT(periods, 1u);  // every IDR picture or GOP is found, not only the first

    if (c.audio) {
        // One entry per PES packet: ffprobe lists every audio frame, with the
        // position of the PES packet it came from.
        std::ifstream in(base + ".audio.txt");
        std::vector<std::pair<int64_t, int64_t>> starts;
        int64_t pos, pts;
        // Neighbouring rows with the same position are frames of one PES packet, and only the
        // first counts. Rows 564 3600 and 564 5760 leave one start at 564 with PTS 3600.
        while (in >> pos >> pts)
            if (starts.empty() || starts.back().first != pos) starts.push_back({pos, pts});
        std::vector<index_entry> audio = src.entries(1);
        ASSERT_EQ(audio.size(), starts.size());
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(int64_t(audio[i].packet_pos), starts[i].first);
            EXPECT_EQ(int64_t(audio[i].pts), starts[i].second * 300);
            EXPECT_EQ(audio[i].picture_type, 0);
        }
    }
}

// The last argument turns each fixture name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, IndexFixture,
                         ::testing::Values(fixture_case{"mpeg2_bframes", 2, true},
                                           fixture_case{"mpeg2_interlaced", 2, false},
                                           fixture_case{"h264_bframes", 27, false},
                                           fixture_case{"h264_interlaced", 27, false},
                                           fixture_case{"hevc_open_gop", 36, false},
                                           fixture_case{"hevc_slices", 36, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without picture examination every PES start is recorded at once.
TEST(IndexFixtureNoVideo, OneEntryPerPesStart) {
    std::string base = std::string(MPGDMUX_TEST_DATA) + "/index/h264_bframes";
    indexed_source src(read_file(base + ".ts"), {{VIDEO_PID, STREAM_KIND_VIDEO, 27}});
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    std::vector<probe_packet> expected = read_expected(base + ".expected.txt");
    std::vector<index_entry> video = src.entries(0);
    ASSERT_EQ(video.size(), expected.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(int64_t(video[i].packet_pos), expected[i].pos);
        EXPECT_EQ(video[i].picture_type, 0);
    }
}

}  // namespace

namespace {

// Through the public calls only: open the file, build, read, close.
TEST(IndexPublic, OpenBuildReadClose) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    std::string base = std::string(MPGDMUX_TEST_DATA) + "/index/mpeg2_bframes";
    ASSERT_EQ(mpegDemuxOpen(inst, 0, (base + ".ts").c_str()), 0);
    file_info_struct file{};
    ASSERT_EQ(mpegDemuxGetFileInfo(inst, &file), 0);
    ASSERT_EQ(file.system_stream_type, SYSTEM_STREAM_TS);
    // Stays -1 if the program lists no video stream, which the check after the loop catches before
    // the value is used as a stream number.
    int32_t video = -1;
    program_info_struct program{};
    ASSERT_EQ(mpegDemuxGetProgramInfo(inst, &program, 0), 0);
    for (int32_t s = 0; s < program.num_streams; ++s) {
        stream_info_struct info{};
        ASSERT_EQ(mpegDemuxGetStreamInfo(inst, &info, 0, s), 0);
        if (info.stream_kind == STREAM_KIND_VIDEO) video = s;
    }
    ASSERT_GE(video, 0);
    ASSERT_EQ(mpegDemuxCreateIndex(inst, 1), 0);
    std::vector<probe_packet> expected = read_expected(base + ".expected.txt");
    ASSERT_EQ(mpegDemuxGetIndexCount(inst, 0, video), int32_t(expected.size()));
    index_entry last{};
    // Entry numbers count from 0, so the last one is the count less 1.
    ASSERT_EQ(mpegDemuxGetIndexEntry(inst, 0, video, &last, uint32_t(expected.size() - 1)), 0);
    EXPECT_EQ(int64_t(last.packet_pos), expected.back().pos);
    EXPECT_EQ(last.picture_type, type_code(expected.back().type));
    EXPECT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), 100);
    mpegDemuxClose(inst);  // releases the index with the catalogue
    EXPECT_EQ(host.live_blocks(), 1u);  // the instance
    mpegDemuxFree(inst);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.live_blocks(), 0u);
}

// Damaged copies of the fixtures: bytes overwritten at random, packets cut
// short. The build must stay inside its buffers (the sanitizer build checks)
// and end with a result.
TEST(IndexFuzz, DamagedStreamsStayInBounds) {
    // The fixed seed gives the same damage on each run, so a failure can be repeated. The sequence
    // runs on through rounds and sources, so a change to one source's draws alters the damage in
    // the later ones.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, the lowest one simply
        // alternating, so they are dropped before the callers take small remainders.
        return seed >> 8;
    };
    struct { const char* name; int32_t stream_type; } sources[] = {
        {"h264_bframes", 27}, {"h264_interlaced", 27}, {"mpeg2_bframes", 2}, {"hevc_open_gop", 36}};
    for (auto [name, stream_type] : sources) {
        bytes original = read_file(std::string(MPGDMUX_TEST_DATA) + "/index/" + name + ".ts");
        ASSERT_FALSE(original.empty());
        for (int round = 0; round < 60; ++round) {
            bytes damaged = original;
            int changes = 1 + int(next() % 200);
            for (int i = 0; i < changes; ++i) {
                size_t at = next() % damaged.size();
                switch (next() % 4) {
                    case 0: damaged[at] = uint8_t(next()); break;
                    case 1: damaged[at] = 0; break;
                    // On a packet boundary this writes the sync byte, so packets stay in step
                    // there; elsewhere it writes FF.
                    case 2: damaged[at] = (at % 188 == 0) ? 0x47 : 0xFF; break;
                    // The third byte is 1, 2 or 3. The bound on at + k keeps a pattern that starts
                    // in the last two bytes inside the copy.
                    default:
                        // 00 00 01 or 00 00 03 patterns inside payload
                        for (size_t k = 0; k < 3 && at + k < damaged.size(); ++k) damaged[at + k] = k == 2 ? 1 + next() % 3 : 0;
                }
            }
            // Every fifth round, 12 of the 60, also loses up to 3999 bytes at its end, which
            // usually leaves a partial packet. The fixture has to be longer than that, as sizes
            // are unsigned.
            if (round % 5 == 0) damaged.resize(damaged.size() - next() % 4000);
            indexed_source src(damaged,
                               {{VIDEO_PID, STREAM_KIND_VIDEO, stream_type}, {AUDIO_PID, STREAM_KIND_MPEG_AUDIO, 3}});
            int32_t result = mpegDemuxCreateIndex(src.inst, 1);
            // Either result is accepted for damaged input, and the entries are checked in both
            // cases.
            EXPECT_TRUE(result == 0 || result == 1);
            for (index_entry& e : src.entries(0)) {
                int64_t pos = e.packet_pos;
                EXPECT_LT(pos, int64_t(damaged.size()));
                // The picture type in an MPEG-2 header has three bits, so damage can produce
                // values up to 7, beyond the usual I, P and B.
                EXPECT_LE(e.picture_type, 7);
            }
        }
    }
}

}  // namespace

namespace {

// 192-byte packets: every PES start of both streams, at the sync byte that
// follows each packet's 4-byte time code.
TEST(IndexPublic, PacketsOf192Bytes) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    ASSERT_EQ(mpegDemuxOpen(inst, 0, (std::string(MPGDMUX_TEST_DATA) + "/ts_m2ts_h264_ac3.m2ts").c_str()), 0);
    ASSERT_EQ(mpegDemuxCreateIndex(inst, 1), 0);
    std::vector<int64_t> positions;
    program_info_struct program{};
    ASSERT_EQ(mpegDemuxGetProgramInfo(inst, &program, 0), 0);
    for (int32_t s = 0; s < program.num_streams; ++s) {
        for (int32_t n = 0; n < mpegDemuxGetIndexCount(inst, 0, s); ++n) {
            index_entry e{};
            ASSERT_EQ(mpegDemuxGetIndexEntry(inst, 0, s, &e, uint32_t(n)), 0);
            // An entry points at the sync byte and the expected list at the start of the 192-byte
            // packet. For the third packet, 388 - 4 gives 384.
            positions.push_back(int64_t(e.packet_pos) - 4);
        }
    }
    // Entries were gathered stream by stream, while the expected list runs through the file in
    // order.
    std::sort(positions.begin(), positions.end());
    std::vector<int64_t> expected;
    std::ifstream in(std::string(MPGDMUX_TEST_DATA) + "/index/ts_m2ts_h264_ac3.positions.txt");
    for (int64_t p; in >> p;) expected.push_back(p);
    // Without this, an unreadable list and an empty index would compare as equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(positions, expected);
    // There is no close before this, so the count of 0 below shows that freeing the instance also
    // releases the open file and its index.
    mpegDemuxFree(inst);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace

// The demux routines read headers and deliver payloads in place when the
// window holds them, and through the reader slots and the general delivery
// when it does not. Both ways must make the same records: with one parser
// carrying every stream, copy delivery in the default window (every fixture
// fits in it: in-place reads), copy delivery in windows smaller than a packet
// (every header and payload crosses refills), and pull delivery in the default
// window must give the same record sequence, field by field, and the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

const char* const FIXTURES[] = {"ts_two_programs.ts", "ts_m2ts_h264_ac3.m2ts", "ps_dvd_ac3.vob",
                                "ps_mplex_dvd.vob",   "ps_mpeg2_mp2.mpg",      "ps_mpeg1_mplex.mpg"};

// One record as the host sees it, with the bytes it described.
struct seen {
    int stream;
    int32_t size;
    uint32_t flags;
    int64_t packet_position;
    int64_t payload_position;
    int64_t pts;
    bytes header;
    int32_t audio_payload_size;
    bytes data;

    bool operator==(const seen& o) const {
        return stream == o.stream && size == o.size && flags == o.flags && packet_position == o.packet_position &&
               payload_position == o.payload_position && pts == o.pts && header == o.header &&
               audio_payload_size == o.audio_payload_size && data == o.data;
    }
};

seen describe(int stream, const packet_info& r, const uint8_t* data) {
    seen s{stream,
           int32_t(r.size),
           uint32_t(r.flags),
           int64_t(r.packet_position),
           int64_t(r.payload_position),
           int64_t(r.pts),
           bytes(r.header, r.header + r.header_size),
           int32_t(r.audio_payload_size),
           {}};
    if (data && r.size > 0) s.data.assign(data, data + r.size);
    return s;
}

struct run {
    std::vector<seen> records;
    bool ok = true;
};

// All streams on one parser. window: the parser's buffer size (0 = default).
run demux(const std::string& path, bool pull, int32_t window) {
    run result;
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    EXPECT_NE(inst, nullptr);
    if (!inst) return result;
    EXPECT_EQ(mpegDemuxOpen(inst, 0, path.c_str()), 0) << path;
    file_info_struct file{};
    mpegDemuxGetFileInfo(inst, &file);
    std::vector<memory_output> outputs;
    std::vector<std::pair<int32_t, int32_t>> ids;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct pi{};
        mpegDemuxGetProgramInfo(inst, &pi, p);
        for (int32_t s = 0; s < pi.num_streams; ++s) ids.push_back({p, s});
    }
    outputs.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) outputs.emplace_back(pull ? 0 : 0x7fffffff);
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    ps.buffer_size = window;
    int32_t parser = mpegDemuxNewParser(inst, &ps);
    EXPECT_NE(parser, 0);
    for (size_t i = 0; i < ids.size(); ++i) {
        mpgdmux_stream_settings ss{ids[i].first, ids[i].second, outputs[i].get()};
        EXPECT_EQ(mpegDemuxAddStream(inst, parser, &ss), 0);
    }
    mpegDemuxSeek(inst, parser, 0);
    if (!pull) {
        // Records arrive stream by stream; put them back in delivery order by
        // the order of the aux_message calls, which each output counts.
        std::vector<size_t> taken(outputs.size(), 0);
        int32_t previous = 0;
        for (int guard = 0; guard < 10000000; ++guard) {
            int32_t r = mpegDemuxPush(inst, parser);
            // 1 and 2 are also steps of one or two bytes; twice in a row they are the flags.
            if (r == 0 || (r == 2 && previous == 2)) break;
            if (r < 0 || (r == 1 && previous == 1)) {
                result.ok = false;
                break;
            }
            previous = r;
            for (size_t i = 0; i < outputs.size(); ++i) {
                size_t offset = 0;
                for (size_t k = 0; k < taken[i]; ++k) offset += size_t(outputs[i].records[k].size);
                for (; taken[i] < outputs[i].records.size(); ++taken[i]) {
                    const packet_info& rec = outputs[i].records[taken[i]];
                    result.records.push_back(describe(int(i), rec, outputs[i].data.data() + offset));
                    offset += size_t(rec.size);
                }
            }
        }
    } else {
        // Every record of the parser comes out of the first output's pulls;
        // the stream is told by its payload position, not needed here.
        for (int guard = 0; guard < 10000000; ++guard) {
            packet_info rec;
            if (outputs[0].pull(&rec) != 0) {
                result.ok = false;
                break;
            }
            if (rec.end_of_stream) break;
            result.records.push_back(describe(-1, rec, rec.data));
        }
    }
    EXPECT_TRUE(host.errors.empty()) << host.errors[0].text;
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return result;
}

void without_streams(std::vector<seen>& records) {
    for (seen& s : records) s.stream = -1;
}

void expect_same_records(const std::string& path) {
    run in_place = demux(path, false, 0);
    ASSERT_TRUE(in_place.ok);
    ASSERT_GT(in_place.records.size(), 10u);
    for (int32_t window : {700, 300}) {  // 300: still above the longest PES header
        SCOPED_TRACE(window);
        run by_slots = demux(path, false, window);
        ASSERT_TRUE(by_slots.ok);
        ASSERT_EQ(by_slots.records.size(), in_place.records.size());
        for (size_t i = 0; i < in_place.records.size(); ++i)
            ASSERT_TRUE(by_slots.records[i] == in_place.records[i]) << "record " << i;
    }
    // Pull delivery in a window that holds the whole fixture: the same
    // records, pointing into the window.
    run pulled = demux(path, true, 0);
    ASSERT_TRUE(pulled.ok);
    without_streams(in_place.records);
    ASSERT_EQ(pulled.records.size(), in_place.records.size());
    for (size_t i = 0; i < in_place.records.size(); ++i)
        ASSERT_TRUE(pulled.records[i] == in_place.records[i]) << "record " << i;
}

}  // namespace

TEST(DemuxInPlace, SameRecordsWhateverTheWindowHolds) {
    for (const char* name : FIXTURES) {
        SCOPED_TRACE(name);
        expect_same_records(std::string(MPGDMUX_TEST_DATA) + "/" + name);
    }
}

// One to four junk bytes before some packets (one of them a false sync byte):
// the sync byte is found the same way in place and through the slots.
TEST(DemuxInPlace, JunkBeforeSyncBytesPassedAlikeBothWays) {
    bytes ts = read_file(std::string(MPGDMUX_TEST_DATA) + "/ts_two_programs.ts");
    ASSERT_EQ(ts.size() % 188, 0u);
    bytes laced;
    for (size_t i = 0; i < ts.size() / 188; ++i) {
        if (i > 8 && i % 7 == 0) {
            size_t junk = 1 + (i / 7) % 4;
            for (size_t k = 0; k < junk; ++k) laced.push_back(uint8_t(0xa5 + k));
        }
        if (i == 200) laced.push_back(0x47);  // a false sync: a damaged packet, then sync again
        laced.insert(laced.end(), ts.begin() + std::ptrdiff_t(i * 188), ts.begin() + std::ptrdiff_t(i * 188 + 188));
    }
    std::string path = ::testing::TempDir() + "/mpgdmux_junk_laced.ts";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(laced.data(), 1, laced.size(), f), laced.size());
    std::fclose(f);
    expect_same_records(path);
    std::remove(path.c_str());
}

// Real files fed in stream mode, cut at every point: for every fixture whose
// kind stream mode detects, each selected stream comes out byte for byte as
// file mode delivers it, whatever the sizes of the pieces fed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "support/test_host.h"

namespace {

const std::string data_dir = MPGDMUX_TEST_DATA;

// An input that holds exactly the bytes fed and not consumed, in a block of
// exactly that size, so that a read past the fed bytes is caught by the
// sanitizers.
struct exact_input {
    bufstream bs{};
    std::unique_ptr<uint8_t[]> block;
    size_t held = 0;
    size_t start = 0;  // consumed bytes of the block
    int64_t consumed = 0;

    exact_input() {
        bs.avail_bytes = [](bufstream* b) { return int32_t(self(b)->held - self(b)->start); };
        bs.peek_bytes = [](bufstream* b, int32_t n) -> uint8_t* {
            exact_input* in = self(b);
            if (n <= 0 || size_t(n) > in->held - in->start) return nullptr;
            return in->block.get() + in->start;
        };
        bs.consume_bytes = [](bufstream* b, int32_t n) {
            exact_input* in = self(b);
            if (n > 0 && size_t(n) <= in->held - in->start) {
                in->start += size_t(n);
                in->consumed += n;
            }
            return 0;
        };
    }
    static exact_input* self(bufstream* b) { return reinterpret_cast<exact_input*>(b); }

    int32_t feed(const uint8_t* data, size_t n) {
        size_t keep = held - start;
        std::unique_ptr<uint8_t[]> next(new uint8_t[keep + n]);
        if (keep) std::memcpy(next.get(), block.get() + start, keep);
        if (n) std::memcpy(next.get() + keep, data, n);
        block = std::move(next);
        held = keep + n;
        start = 0;
        packet_info announce;
        std::memset(&announce, 0, sizeof announce);
        announce.size = int32_t(n);
        return bs.aux_message(&bs, 0, AUX_PACKET_INFO, &announce, int32_t(sizeof announce));
    }
};

// A stream to compare, by the key stream mode routes it with.
struct selection {
    int32_t program, stream;  // in the file-mode catalogue
    int32_t pid, stream_id, substream_id;
};

struct file_view {
    bytes data;
    int32_t kind = -1;
    std::vector<selection> selections;
    std::vector<bytes> expected;  // file-mode delivery of each selection
};

// File mode: every stream of the catalogue on one parser, pushed to the end.
// For DVD private stream 1, the header bytes of each record go back in front
// of its payload: stream mode routes by stream_id alone and leaves them there.
file_view file_mode_delivery(const std::string& name) {
    file_view v;
    v.data = read_file(data_dir + "/" + name);
    test_host host;
    host.files[name] = v.data;
    mpgdmux_instance* inst = host.create(host.host_files(int64_t(v.data.size())));
    EXPECT_NE(inst, nullptr);
    if (!inst) return v;
    if (mpegDemuxOpen(inst, 0, name.c_str()) != 0) {
        ADD_FAILURE() << name << " does not open: " << (host.errors.empty() ? "" : host.errors[0].text);
        mpegDemuxFree(inst);
        return v;
    }
    file_info_struct fi{};
    mpegDemuxGetFileInfo(inst, &fi);
    v.kind = fi.system_stream_type;
    mpgdmux_parser_settings ps{};
    int32_t parser = mpegDemuxNewParser(inst, &ps);
    EXPECT_GT(parser, 0);
    std::vector<std::unique_ptr<memory_output>> outs;
    int bd_streams = 0;
    for (int32_t p = 0; p < fi.num_programs; ++p) {
        program_info_struct pi{};
        mpegDemuxGetProgramInfo(inst, &pi, p);
        for (int32_t s = 0; s < pi.num_streams; ++s) {
            stream_info_struct si{};
            mpegDemuxGetStreamInfo(inst, &si, p, s);
            if (si.stream_id == 0xbd) ++bd_streams;
        }
    }
    for (int32_t p = 0; p < fi.num_programs; ++p) {
        program_info_struct pi{};
        mpegDemuxGetProgramInfo(inst, &pi, p);
        for (int32_t s = 0; s < pi.num_streams; ++s) {
            stream_info_struct si{};
            mpegDemuxGetStreamInfo(inst, &si, p, s);
            selection sel{p, s, 0, 0, 0};
            if (v.kind == SYSTEM_STREAM_TS) {
                sel.pid = si.pid;
                // A PID in two programs is one stream.
                bool seen = false;
                for (const selection& o : v.selections) seen |= o.pid == sel.pid;
                if (seen) continue;
            } else if (v.kind != SYSTEM_STREAM_ES) {
                // DVD navigation data and several substreams of private stream 1
                // are told apart by substream in file mode only.
                if (si.stream_id == 0xbf && si.substream_id <= 1 && si.stream_kind >= STREAM_KIND_DVD_PCI) continue;
                if (si.stream_id == 0xbd && bd_streams > 1) continue;
                sel.stream_id = si.stream_id;
                sel.substream_id = si.substream_id;
            }
            outs.push_back(std::make_unique<memory_output>());
            mpgdmux_stream_settings ss{p, s, outs.back()->get()};
            EXPECT_EQ(mpegDemuxAddStream(inst, parser, &ss), 0);
            v.selections.push_back(sel);
        }
    }
    if (!v.selections.empty()) {
        EXPECT_EQ(mpegDemuxSeek(inst, parser, 0), 0);
        for (int guard = 0; guard < 10000000; ++guard) {
            int32_t r = mpegDemuxPush(inst, parser);
            if (r == 0 || r == 2 || r < 0) break;
        }
    }
    for (auto& o : outs) {
        bytes e;
        size_t at = 0;
        for (const packet_info& r : o->records) {
            if (r.flags & PACKET_HEADER_BYTES) e.insert(e.end(), r.header, r.header + r.header_size);
            e.insert(e.end(), o->data.begin() + std::ptrdiff_t(at), o->data.begin() + std::ptrdiff_t(at + size_t(r.size)));
            at += size_t(r.size);
        }
        EXPECT_EQ(at, o->data.size()) << name;
        v.expected.push_back(e);
    }
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return v;
}

// Stream mode over the same bytes, fed in pieces of the sizes next() gives.
template <typename Sizes>
std::vector<bytes> stream_mode_delivery(const file_view& v, Sizes next, std::string* failure) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    exact_input in;
    std::vector<std::unique_ptr<memory_output>> outs;
    for (const selection& s : v.selections) {
        outs.push_back(std::make_unique<memory_output>());
        mpgdmux_sm_stream_settings ss{s.pid, s.stream_id, s.substream_id, outs.back()->get()};
        if (mpegDemuxStreamModeAddStream(inst, &ss) != 0) *failure = "add stream";
    }
    mpgdmux_sm_init_settings init{};
    init.system_stream_type = -1;
    init.input = &in.bs;
    if (mpegDemuxStreamModeInit(inst, &init) != 0) *failure = "init";
    for (size_t at = 0; at < v.data.size() && failure->empty();) {
        size_t n = std::min(next(), v.data.size() - at);
        if (in.feed(v.data.data() + at, n) != 0) *failure = "feed at " + std::to_string(at);
        at += n;
    }
    mpegDemuxStreamModeDone(inst, 0);
    if (!host.errors.empty() && failure->empty()) *failure = host.errors[0].text;
    mpegDemuxFree(inst);
    if (host.live_blocks() != 0 && failure->empty()) *failure = "leak";
    std::vector<bytes> result;
    for (auto& o : outs) result.push_back(o->data);
    return result;
}

struct fixture_case {
    const char* name;
    int32_t max_chunk;  // every piece size from 1 to this
};

// The fixtures stream mode detects (the 192-byte transport file, the MP3 with
// an ID3 tag and the WAVE file begin with bytes it does not know).
const fixture_case fixtures[] = {
    {"ts_two_programs.ts", 2048}, {"ps_dvd_ac3.vob", 2048},     {"ps_mpeg1_ffmpeg.mpg", 2048},
    {"ps_mpeg1_mplex.mpg", 1024}, {"ps_mpeg2_mp2.mpg", 2048},   {"ps_mplex_dvd.vob", 2048},
    {"es_aac.adts", 2048},        {"es_ac3_48k_192k.ac3", 2048}, {"es_mp2_48k_192k.mp2", 2048},
    {"es_mp3_22k_vbr.mp3", 2048}, {"es_mp3_48k.mp3", 2048},     {"es_video.h264", 2048},
    {"es_video.m1v", 1024},       {"es_video.m2v", 1024},
};

class StreamModeFixture : public ::testing::TestWithParam<fixture_case> {};

void compare(const file_view& v, const std::vector<bytes>& got, const std::string& how, const std::string& failure) {
    ASSERT_EQ(failure, "") << how;
    ASSERT_EQ(got.size(), v.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == v.expected[i]) continue;
        size_t diff = 0;
        while (diff < got[i].size() && diff < v.expected[i].size() && got[i][diff] == v.expected[i][diff]) ++diff;
        ADD_FAILURE() << how << ": stream " << i << " (pid " << v.selections[i].pid << ", stream_id "
                      << v.selections[i].stream_id << "): " << got[i].size() << " bytes, file mode "
                      << v.expected[i].size() << ", first difference at " << diff;
        return;
    }
}

TEST_P(StreamModeFixture, EveryPieceSize) {
    const fixture_case& c = GetParam();
    file_view v = file_mode_delivery(c.name);
    ASSERT_FALSE(v.selections.empty()) << c.name;
    size_t total = 0;
    for (const bytes& e : v.expected) total += e.size();
    ASSERT_GT(total, 0u) << c.name << ": file mode delivers nothing";
    if (v.kind == SYSTEM_STREAM_ES) {
        EXPECT_EQ(v.expected[0], v.data) << c.name;
    }
    for (int32_t size = 1; size <= c.max_chunk; ++size) {
        std::string failure;
        auto got = stream_mode_delivery(v, [size] { return size_t(size); }, &failure);
        compare(v, got, std::string(c.name) + " in pieces of " + std::to_string(size), failure);
        if (HasFailure()) return;
    }
    // The whole file in one announcement.
    std::string failure;
    auto got = stream_mode_delivery(v, [&v] { return v.data.size(); }, &failure);
    compare(v, got, std::string(c.name) + " in one piece", failure);
}

TEST_P(StreamModeFixture, SeededRandomPieceSizes) {
    const fixture_case& c = GetParam();
    file_view v = file_mode_delivery(c.name);
    ASSERT_FALSE(v.selections.empty()) << c.name;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // Mostly small pieces, now and then a large one.
        std::uniform_int_distribution<int> small(1, 600), large(1, 70000), pick(0, 9);
        std::string failure;
        auto got = stream_mode_delivery(
            v, [&] { return size_t(pick(rng) == 0 ? large(rng) : small(rng)); }, &failure);
        compare(v, got, std::string(c.name) + " with seed " + std::to_string(seed), failure);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamModeFixture, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<fixture_case>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace

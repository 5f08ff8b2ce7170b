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

// The time-stamped records of a stream: the first record of each packet.
struct stamp {
    int64_t pts;
    int64_t packet_position;
    bool operator==(const stamp& o) const { return pts == o.pts && packet_position == o.packet_position; }
};
using stamps = std::vector<stamp>;

stamps stamps_of(const memory_output& o) {
    stamps out;
    for (const packet_info& r : o.records)
        if (r.pts != -1) out.push_back({r.pts, r.packet_position});
    return out;
}

struct file_view {
    bytes data;
    int32_t kind = -1;
    std::vector<selection> selections;
    std::vector<bytes> expected;  // file-mode delivery of each selection
    std::vector<stamps> expected_stamps;
    bool bare_pes = false;  // the file starts with a PES packet, not a pack header
};

// File mode: every stream of the catalogue on one parser, pushed to the end.
// For DVD private stream 1, the header bytes of each record go back in front
// of its payload: stream mode routes by stream_id alone and leaves them there.
// only: the index of the one catalogue stream to select, or -1 for all.
file_view file_mode_delivery(const std::string& name, const bytes& data, int only = -1) {
    file_view v;
    v.data = data;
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
    v.bare_pes = data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] >= 0xc0;
    mpgdmux_parser_settings ps{};
    int32_t parser = mpegDemuxNewParser(inst, &ps);
    EXPECT_GT(parser, 0);
    std::vector<std::unique_ptr<memory_output>> outs;
    int bd_streams = 0;
    int candidates = 0;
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
            if (v.kind == SYSTEM_STREAM_PVA) {
                sel.pid = si.pid;  // PVA stream number
            } else if (v.kind == SYSTEM_STREAM_TS) {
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
            int index = candidates++;
            if (only >= 0 && index != only) continue;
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
        v.expected_stamps.push_back(stamps_of(*o));
    }
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return v;
}

// Stream mode over the same bytes, fed in pieces of the sizes next() gives.
template <typename Sizes>
std::vector<bytes> stream_mode_delivery(const file_view& v, Sizes next, std::string* failure,
                                        std::vector<stamps>* got_stamps = nullptr) {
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
    for (auto& o : outs) {
        result.push_back(o->data);
        if (got_stamps) got_stamps->push_back(stamps_of(*o));
    }
    return result;
}

// --- synthetic streams of the kinds no fixture has --------------------------------

void put_u16(bytes& b, size_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put_pts(bytes& b, int64_t pts) {
    b.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0e)));
    b.push_back(uint8_t(pts >> 22));
    b.push_back(uint8_t(((pts >> 14) & 0xfe) | 1));
    b.push_back(uint8_t(pts >> 7));
    b.push_back(uint8_t(((pts << 1) & 0xfe) | 1));
}

// An MPEG-2 PES packet with a PTS; PES_packet_length 0 when unbounded.
bytes pes_packet(uint8_t stream_id, const uint8_t* payload, size_t n, int64_t pts, bool unbounded) {
    bytes b = {0, 0, 1, stream_id};
    put_u16(b, unbounded ? 0 : 8 + n);
    b.push_back(0x80);
    b.push_back(0x80);
    b.push_back(5);
    put_pts(b, pts);
    b.insert(b.end(), payload, payload + n);
    return b;
}

// Garbage (never the first byte of a sync word) that makes the demux search
// for the next packet: a few bytes, now and then a run longer than a packet.
void put_junk(bytes& out, std::mt19937& rng, uint8_t never) {
    std::uniform_int_distribution<int> length(1, 7), value(0, 255), pick(0, 3);
    int n = pick(rng) == 0 ? 600 + length(rng) : length(rng);
    for (; n > 0; --n) {
        uint8_t b = uint8_t(value(rng));
        out.push_back(b == never ? uint8_t(never ^ 0x80) : b);
    }
}

// A PVA stream: the MPEG-2 video fixture in video packets (every third with a
// time stamp) and the MPEG audio fixture as PES packets cut into audio packets;
// with junk, garbage between some packets.
bytes make_pva(bool junk = false) {
    std::mt19937 rng(11);
    bytes video = read_file(data_dir + "/es_video.m2v");
    bytes audio = read_file(data_dir + "/es_mp2_48k_192k.mp2");
    bytes out;
    uint8_t vcount = 0, acount = 0;
    size_t v = 0, a = 0;
    int64_t pts = 90000;
    for (int k = 0; v < video.size() || a < audio.size(); ++k) {
        if (junk && k > 2 && k % 3 == 0) put_junk(out, rng, 0x41);
        if (v < video.size()) {
            size_t n = std::min<size_t>(video.size() - v, 1500 + size_t(k % 7) * 211);
            bool stamped = k % 3 == 0;
            bytes h = {0x41, 0x56, 1, vcount++, 0x55, uint8_t(stamped ? 0x10 : 0)};
            put_u16(h, n + (stamped ? 4 : 0));
            out.insert(out.end(), h.begin(), h.end());
            if (stamped)
                for (int i = 3; i >= 0; --i) out.push_back(uint8_t(pts >> (8 * i)));
            out.insert(out.end(), video.begin() + std::ptrdiff_t(v), video.begin() + std::ptrdiff_t(v + n));
            v += n;
        }
        if (a < audio.size()) {
            size_t n = std::min<size_t>(audio.size() - a, 576 * 2);
            bytes pes = pes_packet(0xc0, audio.data() + a, n, pts, false);
            a += n;
            for (size_t at = 0; at < pes.size();) {
                size_t m = std::min<size_t>(pes.size() - at, 700);
                bytes h = {0x41, 0x56, 2, acount++, 0x55, uint8_t(at == 0 ? 0x10 : 0)};
                put_u16(h, m);
                out.insert(out.end(), h.begin(), h.end());
                out.insert(out.end(), pes.begin() + std::ptrdiff_t(at), pes.begin() + std::ptrdiff_t(at + m));
                at += m;
            }
        }
        pts += 3600;
    }
    return out;
}

// Bare PES packets of unannounced length carrying the MPEG-2 video fixture.
bytes make_bare_pes() {
    bytes video = read_file(data_dir + "/es_video.m2v");
    bytes out;
    int64_t pts = 3600;
    for (size_t v = 0; v < video.size(); pts += 3600) {
        size_t n = std::min<size_t>(video.size() - v, 3000);
        bytes pes = pes_packet(0xe0, video.data() + v, n, pts, true);
        out.insert(out.end(), pes.begin(), pes.end());
        v += n;
    }
    return out;
}

struct fixture_case {
    const char* name;
    int32_t max_chunk;  // every piece size from 1 to this
};

// The transport stream fixture with garbage before some packets.
bytes make_junk_ts() {
    bytes ts = read_file(data_dir + "/ts_two_programs.ts");
    std::mt19937 rng(5);
    bytes out;
    for (size_t at = 0, k = 0; at < ts.size(); at += 188, ++k) {
        if (k >= 10 && k % 7 == 0) put_junk(out, rng, 0x47);
        out.insert(out.end(), ts.begin() + std::ptrdiff_t(at), ts.begin() + std::ptrdiff_t(std::min(ts.size(), at + 188)));
    }
    return out;
}

bytes fixture_bytes(const std::string& name) {
    if (name == "synthetic.pva") return make_pva();
    if (name == "synthetic_junk.pva") return make_pva(true);
    if (name == "synthetic_junk.ts") return make_junk_ts();
    if (name == "synthetic_bare.pes") return make_bare_pes();
    return read_file(data_dir + "/" + name);
}

// The fixtures stream mode detects (the WAVE file begins with bytes it does
// not know; the ID3 tags around audio are left out as file mode leaves them
// out), and two streams built here for the kinds that have no real fixture.
const fixture_case fixtures[] = {
    {"ts_two_programs.ts", 4096}, {"ts_m2ts_h264_ac3.m2ts", 4096}, {"ps_dvd_ac3.vob", 4096},
    {"ps_mpeg1_ffmpeg.mpg", 4096},
    {"ps_mpeg1_mplex.mpg", 2048}, {"ps_mpeg2_mp2.mpg", 4096},    {"ps_mplex_dvd.vob", 4096},
    {"es_aac.adts", 4096},        {"es_ac3_48k_192k.ac3", 4096}, {"es_mp2_48k_192k.mp2", 4096},
    {"es_mp3_22k_vbr.mp3", 1899}, {"es_mp3_48k.mp3", 4096},      {"es_video.h264", 4096},
    {"es_video.m1v", 4096},       {"es_video.m2v", 4096},        {"synthetic.pva", 4096},
    {"synthetic_bare.pes", 4096}, {"synthetic_junk.pva", 4096},  {"synthetic_junk.ts", 4096},
    {"es_mp3_id3.mp3", 4096},     {"es_mp3_id3v24_v1.mp3", 4096}, {"es_adts_gst_id3.aac", 4096},
};

class StreamModeFixture : public ::testing::TestWithParam<fixture_case> {};

void compare(const file_view& v, const std::vector<bytes>& got, const std::vector<stamps>& got_stamps,
             const std::string& how, const std::string& failure) {
    ASSERT_EQ(failure, "") << how;
    ASSERT_EQ(got.size(), v.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        std::string which = how + ": stream " + std::to_string(i) + " (pid " + std::to_string(v.selections[i].pid) +
                            ", stream_id " + std::to_string(v.selections[i].stream_id) + ")";
        if (got[i] != v.expected[i]) {
            size_t diff = 0;
            while (diff < got[i].size() && diff < v.expected[i].size() && got[i][diff] == v.expected[i][diff])
                ++diff;
            ADD_FAILURE() << which << ": " << got[i].size() << " bytes, file mode " << v.expected[i].size()
                          << ", first difference at " << diff;
            return;
        }
        stamps expected = v.expected_stamps[i];
        // Stream mode does not take a stream of bare PES packets for one (it
        // has no pack headers either), so their records carry no positions.
        if (v.bare_pes)
            for (stamp& e : expected) e.packet_position = 0;
        if (i < got_stamps.size() && got_stamps[i] != expected) {
            ADD_FAILURE() << which << ": " << got_stamps[i].size() << " time-stamped records, file mode "
                          << v.expected_stamps[i].size();
            return;
        }
    }
}

std::string fixture_label(const fixture_case& c) { return c.name; }

TEST_P(StreamModeFixture, EveryPieceSize) {
    const fixture_case& c = GetParam();
    file_view v = file_mode_delivery(c.name, fixture_bytes(c.name));
    ASSERT_FALSE(v.selections.empty()) << c.name;
    size_t total = 0;
    for (const bytes& e : v.expected) total += e.size();
    ASSERT_GT(total, 0u) << c.name << ": file mode delivers nothing";
    if (v.kind == SYSTEM_STREAM_ES) {
        // An elementary stream is delivered whole, but for the ID3 tags around audio.
        if (v.data.size() < 3 || std::memcmp(v.data.data(), "ID3", 3) != 0)
            EXPECT_EQ(v.expected[0], v.data) << c.name;
        else {
            auto at = std::search(v.data.begin(), v.data.end(), v.expected[0].begin(), v.expected[0].end());
            EXPECT_TRUE(at != v.data.end() && at != v.data.begin()) << c.name;
        }
    }
    for (int32_t size = 1; size <= c.max_chunk; ++size) {
        std::string failure;
        std::vector<stamps> st;
        auto got = stream_mode_delivery(v, [size] { return size_t(size); }, &failure, &st);
        compare(v, got, st, fixture_label(c) + " in pieces of " + std::to_string(size), failure);
        if (HasFailure()) return;
    }
    // The whole file in one announcement.
    std::string failure;
    std::vector<stamps> st;
    auto got = stream_mode_delivery(v, [&v] { return v.data.size(); }, &failure, &st);
    compare(v, got, st, fixture_label(c) + " in one piece", failure);
}

// Mostly small pieces, now and then a large one.
struct random_sizes {
    std::mt19937 rng;
    explicit random_sizes(uint32_t seed) : rng(seed) {}
    size_t operator()() {
        std::uniform_int_distribution<int> small(1, 600), large(1, 70000), pick(0, 9);
        return size_t(pick(rng) == 0 ? large(rng) : small(rng));
    }
};

TEST_P(StreamModeFixture, SeededRandomPieceSizes) {
    const fixture_case& c = GetParam();
    file_view v = file_mode_delivery(c.name, fixture_bytes(c.name));
    ASSERT_FALSE(v.selections.empty()) << c.name;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::string failure;
        std::vector<stamps> st;
        auto got = stream_mode_delivery(v, random_sizes(seed), &failure, &st);
        compare(v, got, st, fixture_label(c) + " with seed " + std::to_string(seed), failure);
        if (HasFailure()) return;
    }
}

// One stream selected at a time: the packets of the others are passed over,
// and a skip cut by the end of the fed bytes must go on where it stopped.
TEST_P(StreamModeFixture, OneStreamAtATime) {
    const fixture_case& c = GetParam();
    bytes data = fixture_bytes(c.name);
    file_view all = file_mode_delivery(c.name, data);
    if (all.kind == SYSTEM_STREAM_ES) return;  // one stream only
    for (size_t i = 0; i < all.selections.size(); ++i) {
        file_view v = file_mode_delivery(c.name, data, int(i));
        ASSERT_EQ(v.selections.size(), 1u);
        for (int32_t size : {1, 7, 100, 187, 188, 189, 345, 1000, 2048}) {
            std::string failure;
            std::vector<stamps> st;
            auto got = stream_mode_delivery(v, [size] { return size_t(size); }, &failure, &st);
            compare(v, got, st, fixture_label(c) + " stream " + std::to_string(i) + " alone in pieces of " +
                                    std::to_string(size), failure);
            if (HasFailure()) return;
        }
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            std::string failure;
            std::vector<stamps> st;
            auto got = stream_mode_delivery(v, random_sizes(seed), &failure, &st);
            compare(v, got, st, fixture_label(c) + " stream " + std::to_string(i) + " alone with seed " +
                                    std::to_string(seed), failure);
            if (HasFailure()) return;
        }
    }
}

// The drain delivers everything fed: a file cut anywhere comes out of stream
// mode as file mode delivers the same cut file.
TEST_P(StreamModeFixture, CutFilesDrainWhole) {
    const fixture_case& c = GetParam();
    bytes data = fixture_bytes(c.name);
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> cut(data.size() / 2, data.size() - 1);
    for (int k = 0; k < 24; ++k) {
        size_t n = cut(rng);
        bytes part(data.begin(), data.begin() + std::ptrdiff_t(n));
        file_view v = file_mode_delivery(c.name, part);
        if (v.selections.empty()) continue;
        for (uint32_t seed : {1u, 2u}) {
            std::string failure;
            std::vector<stamps> st;
            auto got = stream_mode_delivery(v, random_sizes(seed), &failure, &st);
            compare(v, got, st, fixture_label(c) + " cut at " + std::to_string(n) + " with seed " +
                                    std::to_string(seed), failure);
            if (HasFailure()) return;
        }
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

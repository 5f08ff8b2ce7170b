// Real fixtures (ffmpeg and mplex outputs, see data/README.md): every stream
// comes out byte-exact against ffmpeg's own -c copy extraction
// (data/demux_references.txt, made by data/make_demux_references.sh), in
// copy and pull delivery, one stream per parser and all streams on one
// parser, with ffprobe's first pts. Then damaged copies, pushed to the end,
// and 192-byte packets whose time stamps begin with the sync byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "support/catalogue_view.h"
#include "support/payload_references.h"
#include "support/test_host.h"

namespace {

std::string data_path(const std::string& name) { return std::string(MPGDMUX_TEST_DATA) + "/" + name; }

std::vector<payload_reference> load_references() {
    return read_payload_references(data_path("demux_references.txt"));
}

struct selection {
    int32_t program;
    int32_t stream;
    stream_info_struct info;
};

// What one stream received.
struct received {
    bytes data;
    int64_t first_pts = -1;
    int64_t records = 0;
    std::vector<int32_t> sizes;
};

struct opened {
    test_host host;
    mpgdmux_instance* inst = nullptr;
    file_info_struct file{};
    std::vector<selection> streams;

    explicit opened(const std::string& name, const bytes* contents = nullptr) {
        if (contents) {
            host.files[name] = *contents;
            inst = host.create(host.host_files(int64_t(contents->size())));
        } else {
            inst = host.create(host.system_files());
        }
        if (!inst) return;
        std::string path = contents ? name : data_path(name);
        if (mpegDemuxOpen(inst, 0, path.c_str()) != 0) return;
        mpegDemuxGetFileInfo(inst, &file);
        for (int32_t p = 0; p < file.num_programs; ++p) {
            program_info_struct pi;
            mpegDemuxGetProgramInfo(inst, &pi, p);
            for (int32_t s = 0; s < pi.num_streams; ++s) {
                selection sel{p, s, {}};
                mpegDemuxGetStreamInfo(inst, &sel.info, p, s);
                streams.push_back(sel);
            }
        }
    }
    ~opened() {
        if (inst) mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }

    // The catalogue stream that carries ffprobe's stream id.
    int find(uint32_t id) const {
        for (size_t i = 0; i < streams.size(); ++i) {
            const stream_info_struct& s = streams[i].info;
            if (file.system_stream_type == SYSTEM_STREAM_TS) {
                if (uint32_t(s.pid) == id) return int(i);
            } else if (id >= 0x100) {
                if (s.stream_id == (id & 0xff) && (id & 0xff) != 0xbd) return int(i);
            } else if (s.stream_id == 0xbd && s.substream_id == id) {
                return int(i);
            }
        }
        return -1;
    }
};

void take(received& r, const packet_info& rec, const uint8_t* data) {
    ++r.records;
    r.sizes.push_back(int32_t(rec.size));
    if (rec.pts >= 0 && r.first_pts < 0) r.first_pts = rec.pts;
    if (data && rec.size > 0) r.data.insert(r.data.end(), data, data + rec.size);
}

// Copy delivery; all streams on one parser, or one parser per stream.
// damaged: the source may be corrupt, so a failed step (-1, e.g. an MPEG-1
// header that fails the parser until a seek) ends the run without a failure.
std::vector<received> run_copy(opened& o, bool one_parser, std::vector<packet_info>* all_records = nullptr,
                               std::vector<int>* owners = nullptr, bool damaged = false, int32_t buffer_size = 0) {
    std::vector<received> got(o.streams.size());
    std::vector<memory_output> outs(o.streams.size());
    mpgdmux_parser_settings ps{};
    ps.buffer_size = buffer_size;
    std::vector<int32_t> parsers;
    for (size_t i = 0; i < o.streams.size(); ++i) {
        if (parsers.empty() || !one_parser) parsers.push_back(mpegDemuxNewParser(o.inst, &ps));
        mpgdmux_stream_settings ss{o.streams[i].program, o.streams[i].stream, outs[i].get()};
        EXPECT_EQ(mpegDemuxAddStream(o.inst, parsers.back(), &ss), 0);
    }
    for (int32_t n : parsers) {
        EXPECT_EQ(mpegDemuxSeek(o.inst, n, 0), 0);
        int32_t previous = 0;
        for (int guard = 0; guard < 1000000; ++guard) {
            int32_t r = mpegDemuxPush(o.inst, n);
            // 2 is also a two-byte step; twice in a row it is the end flag.
            if (r == 0 || (r == 2 && previous == 2)) break;
            previous = r;
            if (!damaged) {
                EXPECT_NE(r, -1);
            }
            if (r == -1) break;
        }
    }
    for (size_t i = 0; i < o.streams.size(); ++i) {
        got[i].data = outs[i].data;
        for (const packet_info& rec : outs[i].records) take(got[i], rec, nullptr);
        if (all_records)
            for (const packet_info& rec : outs[i].records) {
                all_records->push_back(rec);
                owners->push_back(int(i));
            }
    }
    for (int32_t n : parsers) mpegDemuxFreeParser(o.inst, n);
    return got;
}

// Pull delivery. With one parser, a record may belong to any of its streams;
// it is attributed through the byte ranges of a copy-delivery run.
std::vector<received> run_pull(opened& o, bool one_parser, bool damaged = false, int32_t buffer_size = 0) {
    std::map<int64_t, std::pair<int64_t, int>> ranges;  // payload start -> (end, stream)
    if (one_parser) {
        std::vector<packet_info> records;
        std::vector<int> owners;
        run_copy(o, true, &records, &owners);
        for (size_t k = 0; k < records.size(); ++k)
            ranges[int64_t(records[k].payload_position)] = {records[k].payload_position + records[k].size, owners[k]};
    }
    std::vector<received> got(o.streams.size());
    std::vector<memory_output> outs;
    for (size_t i = 0; i < o.streams.size(); ++i) outs.emplace_back(0);
    mpgdmux_parser_settings ps{};
    ps.buffer_size = buffer_size;
    std::vector<int32_t> parsers;
    for (size_t i = 0; i < o.streams.size(); ++i) {
        if (parsers.empty() || !one_parser) parsers.push_back(mpegDemuxNewParser(o.inst, &ps));
        mpgdmux_stream_settings ss{o.streams[i].program, o.streams[i].stream, outs[i].get()};
        EXPECT_EQ(mpegDemuxAddStream(o.inst, parsers.back(), &ss), 0);
    }
    for (size_t k = 0; k < parsers.size(); ++k) {
        EXPECT_EQ(mpegDemuxSeek(o.inst, parsers[k], 0), 0);
        memory_output& consumer = outs[one_parser ? 0 : k];
        for (int guard = 0; guard < 1000000; ++guard) {
            packet_info rec;
            int32_t r = consumer.pull(&rec);
            if (!damaged) {
                EXPECT_EQ(r, 0);
            }
            if (r != 0 || rec.end_of_stream) break;
            int owner = int(k);
            if (one_parser) {
                auto it = ranges.upper_bound(int64_t(rec.payload_position));
                owner = -1;
                if (it != ranges.begin()) {
                    --it;
                    if (rec.payload_position + rec.size <= it->second.first) owner = it->second.second;
                }
                EXPECT_GE(owner, 0) << "a pull record outside every copy record, at " << rec.payload_position;
                if (owner < 0) continue;
            }
            take(got[size_t(owner)], rec, rec.data);
        }
    }
    for (int32_t n : parsers) mpegDemuxFreeParser(o.inst, n);
    return got;
}

const char* const CONTAINERS[] = {"ts_two_programs.ts", "ts_m2ts_h264_ac3.m2ts", "ps_dvd_ac3.vob", "ps_mpeg2_mp2.mpg",
                                  "ps_mpeg1_ffmpeg.mpg", "ps_mpeg1_mplex.mpg", "ps_mplex_dvd.vob"};

}  // namespace

TEST(DemuxFixtures, EveryStreamByteExactInEveryDeliveryMode) {
    std::vector<payload_reference> refs = load_references();
    ASSERT_FALSE(refs.empty());
    for (const char* name : CONTAINERS) {
        SCOPED_TRACE(name);
        opened o(name);
        ASSERT_FALSE(o.streams.empty());
        const struct {
            const char* mode;
            bool pull;
            bool one_parser;
            int32_t window;  // parser buffer size, 0 = default
        } modes[] = {{"copy, one parser each", false, false, 0},
                     {"copy, all on one parser", false, true, 0},
                     {"pull, one parser each", true, false, 0},
                     {"pull, all on one parser", true, true, 0},
                     // Windows smaller than a packet: every header and payload straddles refills.
                     {"copy, all on one parser, 700-byte window", false, true, 700},
                     {"pull, one parser each, 700-byte window", true, false, 700}};
        std::vector<received> first;
        for (const auto& m : modes) {
            SCOPED_TRACE(m.mode);
            std::vector<received> got = m.pull ? run_pull(o, m.one_parser, false, m.window)
                                               : run_copy(o, m.one_parser, nullptr, nullptr, false, m.window);
            int checked = 0;
            for (const payload_reference& ref : refs) {
                if (ref.file != name) continue;
                SCOPED_TRACE(ref.codec);
                if (ref.size == 0) continue;  // ffmpeg extracts nothing (navigation data)
                int i = o.find(ref.id);
                ASSERT_GE(i, 0) << "no catalogue stream for id " << std::hex << ref.id;
                EXPECT_EQ(got[size_t(i)].data.size(), ref.size);
                EXPECT_EQ(crc32(got[size_t(i)].data), ref.crc);
                EXPECT_EQ(got[size_t(i)].first_pts, ref.pts90 * 300);
                ++checked;
            }
            EXPECT_GT(checked, 1);
            // Streams ffmpeg gives nothing for (DVD navigation data) get the
            // same bytes in every mode: one 979 or 1017-byte record per pack.
            for (size_t i = 0; i < o.streams.size(); ++i) {
                int32_t kind = o.streams[i].info.stream_kind;
                if (kind != STREAM_KIND_DVD_PCI && kind != STREAM_KIND_DVD_DSI) continue;
                EXPECT_GT(got[i].records, 0);
                for (int32_t size : got[i].sizes) EXPECT_EQ(size, kind == STREAM_KIND_DVD_PCI ? 979 : 1017);
            }
            if (first.empty()) {
                first = got;
            } else {
                for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].data, first[i].data) << "stream " << i;
            }
        }
        EXPECT_TRUE(o.host.errors.empty()) << o.host.errors[0].text;
    }
}

// An elementary stream is its own payload: the whole file arrives.
TEST(DemuxFixtures, ElementaryStreamsArriveWhole) {
    const char* const files[] = {"es_mp2_48k_192k.mp2", "es_mp3_22k_vbr.mp3", "es_mp3_48k.mp3", "es_aac.adts",
                                 "es_ac3_48k_192k.ac3", "es_video.m1v",      "es_video.m2v",   "es_video.h264"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        bytes whole = read_file(data_path(name));
        opened o(name);
        ASSERT_EQ(o.streams.size(), 1u);
        EXPECT_EQ(run_copy(o, true)[0].data, whole);
        EXPECT_EQ(run_pull(o, false)[0].data, whole);
    }
}

// Truncated and bit-flipped copies of every container fixture, every stream
// on one parser, pushed to the end in copy and pull delivery: no crash, no
// read outside the window (under the sanitizer build), nothing left allocated.
TEST(DemuxFixtures, DamagedFixturesPushedToTheEnd) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const char* name : CONTAINERS) {
        SCOPED_TRACE(name);
        bytes original = read_file(data_path(name));
        ASSERT_FALSE(original.empty());
        // MPGDMUX_DEMUX_DAMAGE_ROUNDS=N runs more variants (for a longer local search).
        const char* rounds_env = std::getenv("MPGDMUX_DEMUX_DAMAGE_ROUNDS");
        int rounds = rounds_env ? std::atoi(rounds_env) : 24;
        for (int variant = 0; variant < rounds; ++variant) {
            SCOPED_TRACE(variant);
            bytes damaged = original;
            if (variant % 3 == 0) damaged.resize(size_t(next() % damaged.size()) + 1);
            int flips = variant % 3 == 1 ? 20 : 400;
            for (int k = 0; k < flips; ++k) damaged[next() % damaged.size()] ^= uint8_t(1u << (next() % 8));
            if (variant % 3 == 2) damaged.resize(damaged.size() - next() % 3000);
            opened o(name, &damaged);
            if (o.streams.empty()) continue;  // the probe refused it
            // Small windows make headers and payloads straddle refills.
            int32_t window = variant % 2 ? 700 : 0;
            std::vector<received> copy = run_copy(o, true, nullptr, nullptr, true, window);
            std::vector<received> pull = run_pull(o, false, true, window);
            for (size_t i = 0; i < copy.size(); ++i) EXPECT_LE(copy[i].data.size(), damaged.size());
        }
    }
}

namespace {

// The 192-byte fixture with its time stamps' first bytes rewritten: the
// copy permission indicator set to 01 (as some recorders write it), so that a
// time stamp begins with 0x47 whenever its top six bits are 000111; or the
// first byte made 0x47 outright, for a stretch of packets or for all of them.
bytes with_time_stamps_beginning(const bytes& m2ts, const std::string& how) {
    bytes out = m2ts;
    for (size_t k = 0; k * 192 < out.size(); ++k) {
        uint8_t& first = out[k * 192];
        if (how == "indicator 01")
            first = uint8_t((first & 0x3f) | 0x40);
        else if (how == "every one" || (how == "a stretch" && k >= 40 && k < 100))
            first = 0x47;
    }
    return out;
}

std::vector<index_entry> index_of(opened& o, size_t stream) {
    std::vector<index_entry> entries;
    int32_t n = mpegDemuxGetIndexCount(o.inst, o.streams[stream].program, o.streams[stream].stream);
    for (int32_t k = 0; k < n; ++k) {
        index_entry e{};
        EXPECT_EQ(mpegDemuxGetIndexEntry(o.inst, o.streams[stream].program, o.streams[stream].stream, &e, uint32_t(k)),
                  0);
        entries.push_back(e);
    }
    return entries;
}

// Stream mode over the whole source in pieces of the given size; kind -1
// detects the container. What each catalogue stream's PID received.
std::vector<received> run_stream_mode(const opened& o, const bytes& source, size_t piece, int32_t kind) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    std::vector<memory_output> outs(o.streams.size());
    memory_input in;
    mpgdmux_sm_init_settings init{};
    init.system_stream_type = kind;
    init.input = in.get();
    EXPECT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);
    for (size_t i = 0; i < o.streams.size(); ++i) {
        mpgdmux_sm_stream_settings ss{o.streams[i].info.pid, 0, 0, outs[i].get()};
        EXPECT_EQ(mpegDemuxStreamModeAddStream(inst, &ss), 0);
    }
    for (size_t at = 0; at < source.size(); at += piece)
        if (in.feed(source.data() + at, std::min(piece, source.size() - at)) != 0) {
            ADD_FAILURE() << "the feed at " << at << " failed";
            break;
        }
    EXPECT_EQ(mpegDemuxStreamModeDone(inst, 0), 0);
    std::vector<received> got(o.streams.size());
    for (size_t i = 0; i < o.streams.size(); ++i) {
        got[i].data = outs[i].data;
        for (const packet_info& rec : outs[i].records) take(got[i], rec, nullptr);
    }
    EXPECT_TRUE(host.errors.empty());
    mpegDemuxFree(inst);
    return got;
}

// A seek to each index entry's position (the sync byte of its packet), and to
// the start of that packet 4 bytes before: the first record a consumer pulls
// is that PES packet's start, with its time stamp.
void expect_seeks_to_index_positions(opened& o) {
    for (size_t i = 0; i < o.streams.size(); ++i) {
        for (const index_entry& e : index_of(o, i)) {
            for (int64_t before : {0, 4}) {
                memory_output consumer(0);
                mpgdmux_parser_settings ps{};
                int32_t parser = mpegDemuxNewParser(o.inst, &ps);
                mpgdmux_stream_settings ss{o.streams[i].program, o.streams[i].stream, consumer.get()};
                EXPECT_EQ(mpegDemuxAddStream(o.inst, parser, &ss), 0);
                EXPECT_EQ(mpegDemuxSeek(o.inst, parser, e.packet_pos - before), 0);
                packet_info rec{};
                EXPECT_EQ(consumer.pull(&rec), 0);
                EXPECT_EQ(int64_t(rec.packet_position), int64_t(e.packet_pos))
                    << "stream " << i << ", seek to " << e.packet_pos - before;
                EXPECT_EQ(int64_t(rec.pts), int64_t(e.pts)) << "stream " << i << ", seek to " << e.packet_pos - before;
                mpegDemuxFreeParser(o.inst, parser);
            }
        }
    }
}

}  // namespace

// A time stamp that begins with 0x47 is not a sync byte: the catalogue, every
// stream in every delivery mode (stream mode included) and the index come out
// as for the file as written.
TEST(DemuxFixtures, TimeStampsBeginningWithASyncByte) {
    const std::string name = "ts_m2ts_h264_ac3.m2ts";
    const bytes written = read_file(data_path(name));
    ASSERT_EQ(written.size() % 192, 0u);
    const struct {
        const char* mode;
        std::function<std::vector<received>(opened&, const bytes&)> run;
    } modes[] = {
        {"copy, one parser each", [](opened& o, const bytes&) { return run_copy(o, false); }},
        {"copy, all on one parser", [](opened& o, const bytes&) { return run_copy(o, true); }},
        {"pull, one parser each", [](opened& o, const bytes&) { return run_pull(o, false); }},
        {"pull, all on one parser", [](opened& o, const bytes&) { return run_pull(o, true); }},
        // Headers and searches that straddle refills.
        {"copy, 700-byte window",
         [](opened& o, const bytes&) { return run_copy(o, true, nullptr, nullptr, false, 700); }},
        {"pull, 300-byte window", [](opened& o, const bytes&) { return run_pull(o, false, false, 300); }},
        {"stream mode, detected, byte by byte", [](opened& o, const bytes& b) { return run_stream_mode(o, b, 1, -1); }},
        {"stream mode, detected, 1000 bytes a time",
         [](opened& o, const bytes& b) { return run_stream_mode(o, b, 1000, -1); }},
        {"stream mode, kind given, at once",
         [](opened& o, const bytes& b) { return run_stream_mode(o, b, b.size(), SYSTEM_STREAM_TS); }},
    };

    opened original(name, &written);
    ASSERT_EQ(original.streams.size(), 2u);
    ASSERT_EQ(mpegDemuxCreateIndex(original.inst, 1), 0);
    expect_seeks_to_index_positions(original);
    std::vector<std::vector<received>> expected;
    for (const auto& m : modes) expected.push_back(m.run(original, written));
    // Every mode delivers what the first does.
    for (size_t k = 1; k < expected.size(); ++k)
        for (size_t i = 0; i < expected[k].size(); ++i)
            EXPECT_EQ(expected[k][i].data, expected[0][i].data) << modes[k].mode << ", stream " << i;

    for (const char* how : {"indicator 01", "a stretch", "every one"}) {
        SCOPED_TRACE(how);
        const bytes variant = with_time_stamps_beginning(written, how);
        ASSERT_NE(variant, written);
        opened o(name, &variant);
        EXPECT_EQ(o.file.system_stream_type, SYSTEM_STREAM_TS);
        EXPECT_EQ(o.file.ts_packet_size, 192);
        ASSERT_EQ(o.streams.size(), original.streams.size());
        for (size_t i = 0; i < o.streams.size(); ++i)
            EXPECT_EQ(describe(o.streams[i].info), describe(original.streams[i].info)) << "stream " << i;
        for (size_t k = 0; k < std::size(modes); ++k) {
            SCOPED_TRACE(modes[k].mode);
            std::vector<received> got = modes[k].run(o, variant);
            ASSERT_EQ(got.size(), expected[k].size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].data, expected[k][i].data) << "stream " << i;
                EXPECT_EQ(got[i].sizes, expected[k][i].sizes) << "stream " << i;
                EXPECT_EQ(got[i].first_pts, expected[k][i].first_pts) << "stream " << i;
            }
        }
        ASSERT_EQ(mpegDemuxCreateIndex(o.inst, 1), 0);
        for (size_t i = 0; i < o.streams.size(); ++i) {
            std::vector<index_entry> got = index_of(o, i), want = index_of(original, i);
            ASSERT_EQ(got.size(), want.size()) << "stream " << i;
            EXPECT_GT(got.size(), 0u);
            for (size_t e = 0; e < got.size(); ++e)
                EXPECT_EQ(std::memcmp(&got[e], &want[e], sizeof(index_entry)), 0) << "stream " << i << ", entry " << e;
        }
        expect_seeks_to_index_positions(o);
        EXPECT_TRUE(o.host.errors.empty());
    }
}

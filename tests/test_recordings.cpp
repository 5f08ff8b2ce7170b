// Recordings as today's muxers write them (data/make_recording_fixtures.sh):
// codecs beyond the classic set, 24-bit DVD LPCM, streams that begin late,
// transport streams behind junk. Each opens with the expected catalogue and
// every stream comes out as ffmpeg extracts it (data/recording_references.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "support/catalogue_view.h"
#include "support/payload_references.h"
#include "support/test_host.h"

namespace {

std::string data_path(const std::string& name) { return std::string(MPGDMUX_TEST_DATA) + "/" + name; }

std::vector<payload_reference> references_of(const std::string& file) {
    std::vector<payload_reference> refs;
    for (const payload_reference& r : read_payload_references(data_path("recording_references.txt")))
        if (r.file == file && r.size > 0) refs.push_back(r);
    return refs;
}

struct delivered {
    stream_info_struct info;
    bytes data;
    int64_t first_pts = -1;
    int64_t first_position = -1;
};

// Opens a source (a fixture by name, or bytes as an in-memory file) and
// drains every stream of every program on one parser in copy delivery, or
// each on its own parser in pull delivery.
std::vector<delivered> demux_all(const std::string& name, const bytes* contents, bool pull,
                                 int32_t probe_size_mib = 0) {
    test_host host;
    mpgdmux_settings settings = contents ? host.host_files(int64_t(contents->size())) : host.system_files();
    settings.probe_size_mib = probe_size_mib;
    if (contents) host.files[name] = *contents;
    mpgdmux_instance* inst = host.create(settings);
    std::vector<delivered> out;
    EXPECT_EQ(mpegDemuxOpen(inst, 0, contents ? name.c_str() : data_path(name).c_str()), 0)
        << testing::PrintToString(host.error_texts());
    file_info_struct file{};
    mpegDemuxGetFileInfo(inst, &file);
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct pi{};
        mpegDemuxGetProgramInfo(inst, &pi, p);
        for (int32_t s = 0; s < pi.num_streams; ++s) {
            delivered d{};
            mpegDemuxGetStreamInfo(inst, &d.info, p, s);
            out.push_back(d);
            keys.push_back({p, s});
        }
    }
    std::vector<memory_output> outs;
    for (size_t i = 0; i < keys.size(); ++i) outs.emplace_back(pull ? 0 : 0x7fffffff);
    mpgdmux_parser_settings ps{};
    int32_t shared = pull ? 0 : mpegDemuxNewParser(inst, &ps);
    for (size_t i = 0; i < keys.size(); ++i) {
        int32_t parser = pull ? mpegDemuxNewParser(inst, &ps) : shared;
        mpgdmux_stream_settings ss{keys[i].first, keys[i].second, outs[i].get()};
        EXPECT_EQ(mpegDemuxAddStream(inst, parser, &ss), 0);
        EXPECT_EQ(mpegDemuxSeek(inst, parser, 0), 0);
        if (!pull) continue;
        for (;;) {
            packet_info rec;
            if (outs[i].pull(&rec) != 0 || rec.end_of_stream) break;
            if (rec.size > 0) out[i].data.insert(out[i].data.end(), rec.data, rec.data + rec.size);
            if (out[i].first_pts < 0 && rec.pts >= 0) out[i].first_pts = rec.pts;
            if (out[i].first_position < 0) out[i].first_position = rec.payload_position;
        }
    }
    if (!pull) {
        for (int guard = 0; guard < 10000000; ++guard) {
            int32_t r = mpegDemuxPush(inst, shared);
            if (r == 0 || r == -1) break;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            out[i].data = outs[i].data;
            for (const packet_info& rec : outs[i].records) {
                if (out[i].first_pts < 0 && rec.pts >= 0) out[i].first_pts = rec.pts;
                if (out[i].first_position < 0) out[i].first_position = rec.payload_position;
            }
        }
    }
    EXPECT_TRUE(host.errors.empty()) << host.errors[0].text;
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return out;
}

bytes concat_bytes(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int find_stream(const std::vector<delivered>& got, uint32_t id, bool transport) {
    for (size_t i = 0; i < got.size(); ++i) {
        const stream_info_struct& s = got[i].info;
        if (transport ? uint32_t(s.pid) == id
                      : (id >= 0x100 ? s.stream_id == (id & 0xff) && s.stream_id != 0xbd
                                     : s.stream_id == 0xbd && s.substream_id == id))
            return int(i);
    }
    return -1;
}

// Every stream ffmpeg extracts from the original file arrives byte for byte
// (an elementary stream's records carry no time stamp).
void expect_references(const std::string& file, const std::vector<delivered>& got, int32_t system_stream_type) {
    std::vector<payload_reference> refs = references_of(file);
    ASSERT_FALSE(refs.empty()) << file;
    const bool es = system_stream_type == SYSTEM_STREAM_ES;
    for (const payload_reference& ref : refs) {
        SCOPED_TRACE(ref.id);
        int i = es ? 0 : find_stream(got, ref.id, system_stream_type == SYSTEM_STREAM_TS);
        ASSERT_GE(i, 0);
        ASSERT_LT(size_t(i), got.size());
        EXPECT_EQ(got[size_t(i)].data.size(), ref.size);
        EXPECT_EQ(crc32(got[size_t(i)].data), ref.crc);
        EXPECT_EQ(got[size_t(i)].first_pts, es ? -1 : ref.pts90 * 300);
    }
}

struct recording_case {
    const char* file;
    int32_t system_stream_type;
    std::vector<std::string> streams;  // describe() of program 0's streams
    int64_t first_position = -1;       // of the first record of stream 0 (-1: not checked)
};

const recording_case RECORDINGS[] = {
    // HEVC has no kind of its own; its stream_id is read like any PES stream's.
    {"ts_hevc_dts.ts",
     SYSTEM_STREAM_TS,
     {"type 36 kind 0 pid 256 id 0xE0 sub 0x00 desc 6 pes_sc 0 ts_sc 0",
      "type 130 kind 6 pid 257 id 0xBD sub 0x00 desc 0 pes_sc 0 ts_sc 0"}},
    {"ts_gst_dts.ts", SYSTEM_STREAM_TS, {"type 138 kind 6 pid 65 id 0xFD sub 0x00 desc 0 pes_sc 0 ts_sc 0"}},
    {"ps_dvd_lpcm24.vob",
     SYSTEM_STREAM_PS,
     {"type 0 kind 10 pid 0 id 0xBF sub 0x00 desc 0 pes_sc 0 ts_sc 0",
      "type 0 kind 11 pid 0 id 0xBF sub 0x01 desc 0 pes_sc 0 ts_sc 0",
      "type 0 kind 1 pid 0 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
      "type 0 kind 4 pid 0 id 0xBD sub 0xA0 desc 0 pes_sc 0 ts_sc 0"}},
    // Audio between ID3 tags: delivered from the end of the ID3v2 tag (a file
    // position) to the ID3v1 block, which is left out.
    {"es_mp3_id3v24_v1.mp3", SYSTEM_STREAM_ES, {"type 3 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}, 80},
    {"es_adts_gst_id3.aac", SYSTEM_STREAM_ES, {"type 17 kind 2 pid 0 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}, 1024},
};

class Recording : public testing::TestWithParam<recording_case> {};

TEST_P(Recording, CatalogueAndStreamsAsFfmpegReadsThem) {
    const recording_case& c = GetParam();
    catalogue_view v = open_path(data_path(c.file));
    ASSERT_EQ(v.result, 0) << testing::PrintToString(v.errors);
    EXPECT_EQ(+(v.file.system_stream_type), c.system_stream_type);
    ASSERT_EQ(v.programs.size(), 1u);
    std::vector<std::string> streams;
    for (const stream_view& s : v.programs[0].streams) streams.push_back(describe(s.info));
    EXPECT_EQ(streams, c.streams);
    for (bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "pull" : "copy");
        std::vector<delivered> got = demux_all(c.file, nullptr, pull);
        expect_references(c.file, got, c.system_stream_type);
        if (c.first_position >= 0 && !got.empty()) {
            EXPECT_EQ(got[0].first_position, c.first_position);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TestsData, Recording, testing::ValuesIn(RECORDINGS), [](const auto& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Null packets pushed in front of the first packet of a stream, so that it
// begins after a 1 MiB probe window, as a second audio track that starts
// 10 MB into a broadcast does.
bytes with_late_start(const bytes& ts, int pid, size_t null_bytes) {
    bytes out;
    bool inserted = false;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const int packet_pid = ((ts[at + 1] & 0x1f) << 8) | ts[at + 2];
        if (!inserted && packet_pid == pid) {
            for (size_t n = 0; n < null_bytes; n += 188) {
                bytes null_packet(188, 0xff);
                null_packet[0] = 0x47;
                null_packet[1] = 0x1f;
                null_packet[2] = 0xff;
                null_packet[3] = 0x10;
                out.insert(out.end(), null_packet.begin(), null_packet.end());
            }
            inserted = true;
        }
        out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
    }
    return out;
}

TEST(LateStream, PmtStreamBeyondTheWindowIsKeptAndDelivered) {
    bytes ts = with_late_start(read_file(data_path("ts_hevc_dts.ts")), 0x101, 1200 * 1024);
    catalogue_view v = open_bytes(ts, open_options{"late.ts", 1, 0});
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs.at(0).streams.size(), 2u);
    EXPECT_EQ(describe(v.stream(0, 1)), "type 130 kind 6 pid 257 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 0");
    for (bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "pull" : "copy");
        expect_references("ts_hevc_dts.ts", demux_all("late.ts", &ts, pull, 1), SYSTEM_STREAM_TS);
    }
}

// A transport stream behind other bytes: a tuner's garbage, the zero-filled
// head of a recovered file. It gives the catalogue and the streams of the same
// stream alone, with file positions that count the bytes before it.
struct junk_case {
    const char* name;
    size_t bytes;
    bool random;
};

const junk_case JUNK[] = {
    {"20 KiB random", 20 * 1024, true},      {"40 KiB random", 40 * 1024, true},
    {"1 MiB random", 1024 * 1024, true},     {"1.5 MiB random", 1536 * 1024, true},
    {"40 KiB of zeros", 40 * 1024, false},   {"1 MiB of zeros", 1024 * 1024, false},
};

bytes junk(const junk_case& c, uint32_t seed) {
    bytes out(c.bytes, 0);
    if (!c.random) return out;
    std::mt19937 random(seed);
    for (uint8_t& b : out) b = uint8_t(random());
    return out;
}

std::vector<std::string> catalogue_lines(const catalogue_view& v) {
    std::vector<std::string> out;
    out.push_back("type " + std::to_string(v.file.system_stream_type) + " size " +
                  std::to_string(v.file.ts_packet_size));
    for (const program_view& p : v.programs) {
        out.push_back("program " + std::to_string(p.info.program_number) + " pmt " + std::to_string(p.info.pmt_pid));
        for (const stream_view& s : p.streams) out.push_back(describe(s.info));
    }
    return out;
}

TEST(TransportStreamBehindJunk, SameCatalogueAndStreams) {
    for (const char* file : {"ts_two_programs.ts", "ts_m2ts_h264_ac3.m2ts"}) {
        SCOPED_TRACE(file);
        const bytes clean = read_file(data_path(file));
        const std::vector<std::string> expected = catalogue_lines(open_bytes(clean));
        const std::vector<delivered> clean_streams = demux_all("clean.ts", &clean, false);
        for (const junk_case& c : JUNK) {
            SCOPED_TRACE(c.name);
            for (uint32_t seed : {1u, 2u}) {
                SCOPED_TRACE(seed);
                bytes source = junk(c, seed);
                source.insert(source.end(), clean.begin(), clean.end());
                catalogue_view v = open_bytes(source);
                ASSERT_EQ(v.result, 0);
                EXPECT_EQ(catalogue_lines(v), expected);
                for (bool pull : {false, true}) {
                    std::vector<delivered> got = demux_all("junk.ts", &source, pull);
                    ASSERT_EQ(got.size(), clean_streams.size());
                    for (size_t i = 0; i < got.size(); ++i) {
                        EXPECT_EQ(got[i].data, clean_streams[i].data) << "stream " << i << (pull ? " pull" : " copy");
                        EXPECT_EQ(got[i].first_position, clean_streams[i].first_position + int64_t(c.bytes));
                    }
                }
                if (!c.random) break;
            }
        }
    }
}

// Junk that holds what looks like a packet of a selected PID (a lone sync
// byte and a header) gives nothing to that stream: the demux begins at the
// transport stream's first packet.
TEST(TransportStreamBehindJunk, APacketHeaderInTheJunkIsNotRead) {
    const bytes clean = read_file(data_path("ts_two_programs.ts"));
    const std::vector<delivered> expected = demux_all("clean.ts", &clean, false);
    bytes source(20 * 1024, 0);
    const uint8_t header[] = {0x47, 0x01, 0x00, 0x10};  // PID 0x100, payload only
    std::copy(std::begin(header), std::end(header), source.begin() + 1000);
    std::fill(source.begin() + 1004, source.begin() + 1188, 0xAA);
    source.insert(source.end(), clean.begin(), clean.end());
    for (bool pull : {false, true}) {
        std::vector<delivered> got = demux_all("junk.ts", &source, pull);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].data, expected[i].data) << "stream " << i << (pull ? " pull" : " copy");
            EXPECT_EQ(got[i].first_pts, expected[i].first_pts) << "stream " << i;
        }
    }
}

// Packets without PSI, or PSI without the streams, behind junk are no
// transport stream to the long search: the bytes keep the reading they had
// (here the audio PES inside the packets, as a bare PES stream).
TEST(TransportStreamBehindJunk, TakenOnlyWithItsTables) {
    const bytes clean = read_file(data_path("ts_two_programs.ts"));
    bytes no_psi;
    for (size_t at = 0; at + 188 <= clean.size(); at += 188) {
        const int pid = ((clean[at + 1] & 0x1f) << 8) | clean[at + 2];
        if (pid >= 0x100 && pid < 0x1000) no_psi.insert(no_psi.end(), clean.begin() + long(at), clean.begin() + long(at + 188));
    }
    bytes source = junk(JUNK[1], 7);
    const catalogue_view v = open_bytes(concat_bytes(source, no_psi));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(+(v.file.num_programs), 1);
    EXPECT_EQ(+(v.stream(0, 0).stream_kind), STREAM_KIND_MPEG_AUDIO);
}

// 192-byte packets whose every 7th packet is cut short by 1 to 4 bytes (a
// recorder that drops bytes), with time codes that begin with 0x47 (copy
// permission indicator 01) or not: the file reads the same either way, in the
// demux and in the index. Only the bytes of the next time code that a cut
// packet carries at its end differ.
bytes with_cut_packets(const bytes& m2ts, bool time_codes_0x47) {
    bytes out;
    int cuts = 0;
    for (size_t at = 0; at + 192 <= m2ts.size(); at += 192) {
        bytes packet(m2ts.begin() + long(at), m2ts.begin() + long(at + 192));
        if (time_codes_0x47) packet[0] = 0x47;
        if ((at / 192) % 7 == 6) packet.resize(192 - size_t(1 + cuts++ % 4));
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

TEST(CutPackets, ReadTheSameWhateverTheTimeCodesHold) {
    const bytes m2ts = read_file(data_path("ts_m2ts_h264_ac3.m2ts"));
    const bytes plain = with_cut_packets(m2ts, false);
    const bytes marked = with_cut_packets(m2ts, true);
    const size_t cut_packets = m2ts.size() / 192 / 7;
    const std::vector<delivered> whole = demux_all("whole.m2ts", &m2ts, false);
    for (bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "pull" : "copy");
        std::vector<delivered> a = demux_all("plain.m2ts", &plain, pull);
        std::vector<delivered> b = demux_all("marked.m2ts", &marked, pull);
        ASSERT_EQ(a.size(), whole.size());
        ASSERT_EQ(b.size(), whole.size());
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            // Nothing is lost: a cut packet is delivered with the bytes that follow it.
            EXPECT_EQ(a[i].data.size(), whole[i].data.size()) << "stream " << i;
            ASSERT_EQ(b[i].data.size(), a[i].data.size()) << "stream " << i;
            for (size_t k = 0; k < a[i].data.size(); ++k) differing += a[i].data[k] != b[i].data[k];
        }
        EXPECT_LE(differing, cut_packets);
    }
    // The index sees the same PES packets at the same positions.
    std::vector<std::vector<int64_t>> positions;
    for (const bytes* source : {&plain, &marked}) {
        test_host host;
        host.files["cut.m2ts"] = *source;
        mpgdmux_instance* inst = host.create(host.host_files(int64_t(source->size())));
        ASSERT_EQ(mpegDemuxOpen(inst, 0, "cut.m2ts"), 0);
        ASSERT_EQ(mpegDemuxCreateIndex(inst, 1), 0);
        positions.emplace_back();
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t k = 0; k < mpegDemuxGetIndexCount(inst, 0, s); ++k) {
                index_entry e{};
                mpegDemuxGetIndexEntry(inst, 0, s, &e, uint32_t(k));
                positions.back().push_back(e.packet_pos);
            }
        mpegDemuxFree(inst);
    }
    EXPECT_EQ(positions[1], positions[0]);
    EXPECT_GT(positions[0].size(), 30u);
}

}  // namespace

// The index build over hand-built transport streams: entries, time stamps,
// MPEG picture headers, chunks, progress and stop, limits and failures. The
// catalogue is filled directly, as the probe would for these streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "index/index_store.h"
#include "input/segment_list.h"
#include "index_catalogue.h"
#include "support/avc_builders.h"
#include "support/stream_builders.h"

using namespace index_test;

namespace {

constexpr uint16_t VIDEO_PID = 0x100;
constexpr uint16_t AUDIO_PID = 0x101;

const std::vector<stream_spec> video_and_audio = {{VIDEO_PID, STREAM_KIND_VIDEO, 2},
                                                  {AUDIO_PID, STREAM_KIND_MPEG_AUDIO, 3}};

bytes audio_packets(int n) {
    int ca = 0;
    bytes ts;
    for (int i = 0; i < n; ++i) append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(8, 0), {.pts = i}), ca));
    return ts;
}

TEST(IndexBuild, EntriesForEveryPesStartWithoutPictures) {
    int cv = 0, ca = 0;
    bytes ts;
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(2, 1, true, true, 400), {.pts = 900, .dts = 600}), cv));
    append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(300, 0x11), {.pts = 1000}), ca));
    int64_t second_video = int64_t(ts.size());
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(0, 3, false, false), {.pts = (int64_t(1) << 33) - 1}), cv));
    indexed_source src(ts, video_and_audio);
    EXPECT_TRUE(src.host.errors.empty());
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    auto video = src.entries(0);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(int64_t(video[0].packet_pos), 0);
    EXPECT_EQ(int64_t(video[0].pts), 900 * 300);
    EXPECT_EQ(int64_t(video[0].dts), 600 * 300);
    EXPECT_EQ(int64_t(video[1].packet_pos), second_video);
    EXPECT_EQ(int64_t(video[1].pts), 2576980377300LL);  // (2^33 - 1) x 300
    EXPECT_EQ(int64_t(video[1].dts), -1);
    for (const index_entry& e : video) {
        EXPECT_EQ(e.picture_type, 0);
        EXPECT_EQ(uint16_t(e.temporal_reference), 0xFFFF);
        EXPECT_EQ(e.picture_flags, 0);
    }
    auto audio = src.entries(1);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(int64_t(audio[0].packet_pos), 188 * 3);
    EXPECT_EQ(int64_t(audio[0].pts), 1000 * 300);
    EXPECT_TRUE(src.host.errors.empty());
}

TEST(IndexBuild, MpegPictureHeaders) {
    int cv = 0;
    bytes ts;
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(2, 1, true, true, 300), {.pts = 3000, .dts = 0}), cv));
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(5, 2, false, false), {.pts = 9000, .dts = 3000}), cv));
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(3, 3, false, false), {.pts = 6000}), cv));
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(1023, 4, false, true), {.pts = 7000}), cv));
    indexed_source src(ts, video_and_audio);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0);
    auto v = src.entries(0);
    ASSERT_EQ(v.size(), 4u);
    struct { uint8_t type; uint16_t tr; uint8_t flags; } expected[] = {
        {1, 2, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA}, {2, 5, 0}, {3, 3, 0}, {4, 1023, INDEX_FLAG_GOP}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].picture_type, expected[i].type) << i;
        EXPECT_EQ(uint16_t(v[i].temporal_reference), expected[i].tr) << i;
        EXPECT_EQ(v[i].picture_flags, expected[i].flags) << i;
    }
}

// A picture header that a transport packet boundary cuts: the first packet
// holds 00 00 01 00 and one byte of the header.
TEST(IndexBuild, PictureHeaderCutByPacketEnd) {
    for (int cut_after : {1, 2, 3, 4, 5}) {  // bytes of 00 00 01 00 tr in the first packet
        bytes body(0);
        bytes pic = mpeg_picture(7, 2, false, false);
        bytes header = pes_unbounded(0xE0, {}, {.pts = 100});
        size_t lead = 184 - header.size() - size_t(cut_after);
        bytes payload = header;
        payload.insert(payload.end(), lead, 0x77);  // data before the picture (user data, say)
        append(payload, pic);
        int cv = 0;
        indexed_source src(ts_packets(VIDEO_PID, payload, cv), video_and_audio);
        ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0);
        auto v = src.entries(0);
        ASSERT_EQ(v.size(), 1u) << cut_after;
        EXPECT_EQ(v[0].picture_type, 2) << cut_after;
        EXPECT_EQ(uint16_t(v[0].temporal_reference), 7) << cut_after;
    }
}

TEST(IndexBuild, PesStartsThatGiveNoEntryOrNoTimeStamps) {
    int cv = 0;
    bytes ts;
    // payload_unit_start_indicator without 00 00 01: no entry.
    bytes junk(184, 0x12);
    append(ts, ts_packet(AUDIO_PID, junk, {.unit_start = true, .stuff_with_adaptation = true}));
    // PTS_DTS_flags 1 (forbidden) and 0: both time stamps absent.
    bytes flags1 = pes_unbounded(0xC0, bytes(20, 0), {.pts = 500, .dts = 400});
    flags1[7] = 0x40;
    append(ts, ts_packets(AUDIO_PID, flags1, cv));
    append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(20, 0)), cv));
    // A PES header cut by the packet end: the adaptation field leaves 12 payload
    // bytes, so the PTS field is not in the packet. The next packet's bytes
    // must not be taken for it.
    bytes cut = pes_unbounded(0xC0, {}, {.pts = 0x1FFFF, .dts = 0x1FFFE});
    append(ts, ts_packet(AUDIO_PID, bytes(cut.begin(), cut.begin() + 12), {.unit_start = true, .stuff_with_adaptation = true}));
    append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(10, 0), {.pts = 42}), cv));
    indexed_source src(ts, video_and_audio);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    auto a = src.entries(1);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(int64_t(a[0].packet_pos), 188);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(int64_t(a[i].pts), -1) << i;
        EXPECT_EQ(int64_t(a[i].dts), -1) << i;
    }
    EXPECT_EQ(int64_t(a[2].packet_pos), 188 * 3);
    EXPECT_EQ(int64_t(a[3].pts), 42 * 300);
}

// A PES header that the end of its first transport packet cuts: its time
// stamps are read from the PID's next packet (another PID's packet between),
// and a header cut for good (the next PES start comes first) gives only the
// stamps it holds whole. Stamps lie inside the header or are absent.
TEST(IndexBuild, PesHeaderAcrossPackets) {
    const int64_t pts = 0x1ABCDEF01, dts = 0x1ABCDEE00;
    const bytes header = pes_unbounded(0xC0, bytes(10, 0x33), {.pts = pts, .dts = dts});  // the stamps end at byte 19
    struct {
        const char* name;
        size_t first;    // payload bytes of the header in the PES start's packet
        bool continued;  // the rest follows, else a new PES start comes first
        int64_t pts, dts;
    } cases[] = {
        {"cut after the start code", 3, true, pts, dts},
        {"cut before the header length", 8, true, pts, dts},
        {"cut one byte before the PTS ends", 13, true, pts, dts},
        {"cut one byte before the DTS ends", 18, true, pts, dts},
        {"cut for good one byte before the PTS ends", 13, false, -1, -1},
        {"cut for good one byte before the DTS ends", 18, false, pts, -1},
    };
    for (auto& c : cases) {
        int cv = 0, ca = 0;
        bytes ts = ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(10, 0), {.pts = 7}), ca);
        append(ts, ts_packet(AUDIO_PID, bytes(header.begin(), header.begin() + long(c.first)),
                             {.unit_start = true, .counter = uint8_t(ca++ & 15), .stuff_with_adaptation = true}));
        append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, bytes(20, 0x44), {.pts = 9}), cv));
        if (c.continued)
            append(ts, ts_packet(AUDIO_PID, bytes(header.begin() + long(c.first), header.end()),
                                 {.counter = uint8_t(ca++ & 15), .stuff_with_adaptation = true}));
        append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(10, 0), {.pts = 42}), ca));
        indexed_source src(ts, video_and_audio);
        ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0) << c.name;
        auto a = src.entries(1);
        ASSERT_EQ(a.size(), 3u) << c.name;
        EXPECT_EQ(int64_t(a[1].packet_pos), 188) << c.name;
        EXPECT_EQ(int64_t(a[1].pts), c.pts < 0 ? -1 : c.pts * 300) << c.name;
        EXPECT_EQ(int64_t(a[1].dts), c.dts < 0 ? -1 : c.dts * 300) << c.name;
        EXPECT_EQ(int64_t(a[2].pts), 42 * 300) << c.name;
    }
    // PTS_DTS_flags 2 with a PES_header_data_length of 4: the PTS would end in
    // the payload, so there is none.
    int ca = 0;
    bytes short_header = pes_unbounded(0xC0, bytes(10, 0x33), {.pts = pts});
    short_header[8] = 4;
    bytes ts = ts_packets(AUDIO_PID, short_header, ca);
    indexed_source src(ts, video_and_audio);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    auto a = src.entries(1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(int64_t(a[0].pts), -1);
}

// A video PES header longer than its first packet: the picture search begins
// where the header ends, in the next packet, so header bytes that look like a
// picture start code (here a B picture's) are not taken for one.
TEST(IndexBuild, VideoPesHeaderLongerThanItsFirstPacket) {
    bytes header_data(195, 0xFF);
    const bytes fake = {0, 0, 1, 0, 0x00, 0x18};  // a B picture header
    std::copy(fake.begin(), fake.end(), header_data.end() - 10);
    bytes packet = pes_unbounded(0xE0, mpeg_picture(0, 1, true, true), {.pts = 900});
    packet.insert(packet.begin() + 14, header_data.begin() + 5, header_data.end());  // after the PTS
    packet[8] = uint8_t(header_data.size());
    ASSERT_GT(9 + header_data.size(), 184u);
    int cv = 0;
    bytes ts = ts_packets(VIDEO_PID, packet, cv);
    for (int32_t parse_video : {1, 0}) {
        indexed_source src(ts, video_and_audio);
        ASSERT_EQ(mpegDemuxCreateIndex(src.inst, parse_video), 0);
        auto v = src.entries(0);
        ASSERT_EQ(v.size(), 1u) << parse_video;
        EXPECT_EQ(int64_t(v[0].pts), 900 * 300) << parse_video;
        EXPECT_EQ(v[0].picture_type, parse_video ? 1 : 0) << parse_video;
        EXPECT_EQ(v[0].picture_flags, parse_video ? 7 : 0) << parse_video;
    }
}

TEST(IndexBuild, PacketsOf192BytesIncludingTheLast) {
    // Four bytes before every sync byte; the file ends with the last packet's 188 bytes.
    int ca = 0;
    bytes ts;
    for (int i = 0; i < 5; ++i) {
        bytes p = ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(30, 0x47), {.pts = 100 * i}), ca);
        append(ts, {0x00, 0x12, 0x34, uint8_t(i)});  // the arrival time code
        append(ts, p);
    }
    indexed_source src(ts, video_and_audio, 4);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    auto a = src.entries(1);
    ASSERT_EQ(a.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(int64_t(a[i].packet_pos), 4 + 192 * i);
        EXPECT_EQ(int64_t(a[i].pts), 100 * i * 300);
    }
    EXPECT_EQ(src.host.progress.back(), 100);
}

TEST(IndexBuild, ResyncsAndSkipsATruncatedLastPacket) {
    int ca = 0;
    bytes ts = {0x00, 0x11, 0x22};  // garbage before the first sync byte
    append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(10, 0), {.pts = 1}), ca));
    append(ts, {0x99, 0x98});
    append(ts, ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(10, 0), {.pts = 2}), ca));
    bytes last = ts_packets(AUDIO_PID, pes_unbounded(0xC0, bytes(10, 0), {.pts = 3}), ca);
    ts.insert(ts.end(), last.begin(), last.begin() + 100);
    indexed_source src(ts, video_and_audio);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    auto a = src.entries(1);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(int64_t(a[0].packet_pos), 3);
    EXPECT_EQ(int64_t(a[1].packet_pos), 3 + 188 + 2);
}

// Damage that the sync search must pass over, in 188- and 192-byte streams of
// one audio PES packet per transport packet: every packet outside the damage
// keeps its entry, at its sync byte's position.
struct damaged_stream {
    bytes ts;
    std::vector<int64_t> starts;  // sync byte positions of the packets
};

struct damage_fields {
    size_t lead = 0;          // zero bytes before the first packet
    int junk_before = -1;     // the packet that the junk comes before
    bytes junk;
    bool stampless = false;   // that packet loses its time code, and its byte 4 is 0x47
};

// The packets of one audio PES packet each, time codes before them when
// extra is 4; packet i has PTS i.
std::vector<bytes> audio_run(int count, int32_t extra, uint8_t time_code) {
    std::vector<bytes> out;
    int ca = 0;
    for (int i = 0; i < count; ++i) {
        const bytes payload = pes_unbounded(0xC0, bytes(20, 0x11), {.pts = i});
        bytes packet;
        if (extra) packet = {time_code, 0x12, uint8_t(i >> 8), uint8_t(i)};
        append(packet, ts_packet(AUDIO_PID, payload, {.unit_start = true, .counter = uint8_t(ca++ & 15), .stuff_with_adaptation = true}));
        out.push_back(std::move(packet));
    }
    return out;
}

damaged_stream damage(const std::vector<bytes>& run, const damage_fields& f) {
    damaged_stream out;
    out.ts.reserve(f.lead + f.junk.size() + run.size() * run[0].size());
    out.ts.assign(f.lead, 0x00);
    for (int i = 0; i < int(run.size()); ++i) {
        bytes packet = run[size_t(i)];
        if (i == f.junk_before) {
            append(out.ts, f.junk);
            if (f.stampless) {
                // 112 payload bytes leave an adaptation_field_length of 71 (0x47).
                const bytes payload = pes_unbounded(0xC0, bytes(112 - 14, 0x11), {.pts = i});
                packet = ts_packet(AUDIO_PID, payload, {.unit_start = true, .counter = uint8_t(i & 15), .stuff_with_adaptation = true});
            }
        }
        out.starts.push_back(int64_t(out.ts.size() + packet.size() - 188));
        append(out.ts, packet);
    }
    return out;
}

void expect_entries(const std::string& name, const damaged_stream& s, int32_t extra) {
    indexed_source src(s.ts, video_and_audio, extra);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0) << name;
    const int32_t count = mpegDemuxGetIndexCount(src.inst, 0, 1);
    ASSERT_EQ(size_t(count), s.starts.size()) << name;
    for (int32_t i = 0; i < count; ++i) {
        index_entry e{};
        mpegDemuxGetIndexEntry(src.inst, 0, 1, &e, uint32_t(i));
        if (int64_t(e.packet_pos) == s.starts[size_t(i)] && int64_t(e.pts) == int64_t(i) * 300) continue;
        ADD_FAILURE() << name << ": entry " << i << " at " << int64_t(e.packet_pos) << " with PTS "
                      << int64_t(e.pts) / 300 << ", not at " << s.starts[size_t(i)];
        return;
    }
}

TEST(IndexBuild, DamageThatTheSyncSearchPassesOver) {
    // A packet without its time code (a cut stream joined to another) whose
    // byte 4 is a sync byte: it is read at its own sync byte, not 4 bytes on.
    const auto run = audio_run(12, 4, 0x00);
    damaged_stream s = damage(run, {.junk_before = 5, .junk = {}, .stampless = true});
    ASSERT_EQ(s.ts[size_t(s.starts[5]) + 4], 0x47);
    expect_entries("stamp-less packet, 0x47 at byte 4", s, 4);
    // A packet cut short (by one byte, by half): the next packet is kept.
    for (int32_t extra : {0, 4}) {
        for (size_t cut : {1, 94}) {
            bytes junk(188 + size_t(extra) - cut, 0x00);
            junk[size_t(extra)] = 0x47;
            expect_entries(std::to_string(188 + extra) + "-byte packet cut by " + std::to_string(cut),
                           damage(audio_run(12, extra, 0x00), {.junk_before = 5, .junk = junk, .stampless = false}),
                           extra);
        }
    }
}

TEST(IndexBuild, DamageNearTheEndOfTheReadersWindow) {
    // A packet cut short: its sync byte is unconfirmed, and deciding on the
    // next packet, at most a period on, takes up to two periods and five bytes
    // (with time codes that begin with 0x47, the next packet's time code and
    // sync byte are both confirmed, and the later one wins). The cut packet
    // begins so close to the end of the reader's first window (1 MiB) that the
    // bytes held there are fewer than that.
    constexpr size_t window = 1048576;
    for (int32_t extra : {0, 4}) {
        const size_t period = 188 + size_t(extra);
        for (uint8_t time_code : {uint8_t(0x00), uint8_t(0x47)}) {
            if (time_code && !extra) continue;
            const auto run = audio_run(int(window / period) + 4, extra, time_code);
            for (size_t junk_size : {period - 1, period / 2}) {
                bytes junk(junk_size, 0x00);
                junk[0] = time_code;
                junk[size_t(extra)] = 0x47;
                // A few places, then every byte of the last sixteen before the
                // two periods and five bytes (where the longest cut needs them).
                std::vector<size_t> distances = {1, 97, 193, 290};
                if (junk_size == period - 1)
                    for (size_t d = 2 * period - 10; d <= 2 * period + 5; ++d) distances.push_back(d);
                for (size_t before_end : distances) {
                    const size_t junk_at = window - before_end;
                    const int k = int(junk_at / period);
                    damage_fields f{.lead = junk_at - size_t(k) * period,
                                    .junk_before = k, .junk = junk, .stampless = false};
                    expect_entries(std::to_string(period) + "-byte packets, time code " + std::to_string(time_code) +
                                       ", " + std::to_string(junk_size) + " bytes of junk " +
                                       std::to_string(before_end) + " bytes before the end",
                                   damage(run, f), extra);
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

TEST(IndexBuild, ChunksOf9000Entries) {
    bytes ts = audio_packets(9001);
    indexed_source src(ts, video_and_audio);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 9001);
    const stream_index_part& part = src.inst->programs[0].streams[1].index;
    ASSERT_NE(part.head, nullptr);
    ASSERT_NE(part.head->next, nullptr);
    EXPECT_EQ(part.head->next->prev, part.head);
    EXPECT_EQ(part.head->next->next, nullptr);
    for (uint32_t n : {0u, 8999u, 9000u}) {
        index_entry e{};
        ASSERT_EQ(mpegDemuxGetIndexEntry(src.inst, 0, 1, &e, n), 0);
        EXPECT_EQ(int64_t(e.packet_pos), int64_t(n) * 188);
        EXPECT_EQ(int64_t(e.pts), int64_t(n) * 300);
    }
    index_entry e{};
    EXPECT_EQ(mpegDemuxGetIndexEntry(src.inst, 0, 1, &e, 9001), 1);
    EXPECT_EQ(src.host.error_texts().back(), "Invalid index number, range is 0 .. 9001");
    // A second build appends a second series.
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 18002);
    ASSERT_EQ(mpegDemuxGetIndexEntry(src.inst, 0, 1, &e, 9001), 0);
    EXPECT_EQ(int64_t(e.packet_pos), 0);
    mpegDemuxFreeIndex(src.inst);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 0);
    EXPECT_EQ(src.inst->programs[0].streams[1].index.head, nullptr);
}

// Each 188-byte packet with a 4-byte arrival time code before it, 1 ms apart
// (27,000 ticks): some of its lower bytes are 0x47, as in real recordings.
bytes with_time_codes(const bytes& ts) {
    bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint32_t ticks = uint32_t(at / 188) * 27000;
        append(out, {uint8_t(ticks >> 24), uint8_t(ticks >> 16), uint8_t(ticks >> 8), uint8_t(ticks | 1)});
        out.insert(out.end(), ts.begin() + ptrdiff_t(at), ts.begin() + ptrdiff_t(at + 188));
    }
    return out;
}

TEST(IndexBuild, ProgressIncreasesStrictlyToOneHundred) {
    struct { int packets; int32_t extra_bytes; } cases[] = {{1, 0}, {3, 0}, {100, 0}, {250, 0}, {1234, 0},
                                                           {3, 4}, {250, 4}, {1234, 4}};
    for (auto& c : cases) {
        const int packets = c.packets;
        bytes ts = audio_packets(packets);
        if (c.extra_bytes) ts = with_time_codes(ts);
        indexed_source src(ts, video_and_audio, c.extra_bytes);
        ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
        EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), packets);
        const auto& p = src.host.progress;
        ASSERT_FALSE(p.empty()) << packets;
        EXPECT_LE(p.size(), 100u);
        EXPECT_GT(p.front(), 0);
        for (size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
        EXPECT_EQ(p.back(), 100) << packets;
        // Exactly the changes of trunc(position / size x 100) after each packet,
        // the position being one packet period after its sync byte.
        std::vector<int32_t> expected;
        const double period = 188.0 + c.extra_bytes;
        const double size = double(packets) * period;
        for (int k = 1; k <= packets; ++k) {
            double after = c.extra_bytes + double(k) * period;
            if (after > size) after = size;
            int32_t percent = int32_t(after / size * 100.0);
            if (percent != (expected.empty() ? 0 : expected.back())) expected.push_back(percent);
        }
        EXPECT_EQ(p, expected) << packets << " packets of " << period;
    }
}

TEST(IndexBuild, StopByTheProgressSinkKeepsEntries) {
    indexed_source src(audio_packets(100), video_and_audio);
    src.host.stop_progress_at = 30;
    EXPECT_EQ(mpegDemuxCreateIndex(src.inst, 0), 1);
    EXPECT_TRUE(src.host.errors.empty());  // a stop is not a failure
    EXPECT_EQ(src.host.progress.back(), 30);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 30);
}

TEST(IndexBuild, AssemblyBufferLimitFailsTheBuild) {
    // A sequence header and then no picture start code for more than 126,976 bytes.
    bytes payload = {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x13};
    payload.resize(131072, 0x55);
    int cv = 0;
    indexed_source src(ts_packets(VIDEO_PID, pes_unbounded(0xE0, payload, {.pts = 1}), cv), video_and_audio);
    EXPECT_EQ(mpegDemuxCreateIndex(src.inst, 1), 1);
    EXPECT_EQ(src.host.error_texts(), std::vector<std::string>{"Unable to create transport stream index"});
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 0), 0);
    // Below the limit the same picture is found.
    payload.resize(120000);
    append(payload, mpeg_picture(1, 1, false, false));
    indexed_source ok(ts_packets(VIDEO_PID, pes_unbounded(0xE0, payload, {.pts = 1}), cv), video_and_audio);
    EXPECT_EQ(mpegDemuxCreateIndex(ok.inst, 1), 0);
    auto v = ok.entries(0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].picture_flags, INDEX_FLAG_SEQUENCE | INDEX_FLAG_INTRA);
}

TEST(IndexBuild, AllocationFailures) {
    bytes ts = audio_packets(3);
    struct { int64_t fail_from_end; std::vector<std::string> messages; } cases[] = {
        // The allocations of a build: its state, the reader's buffer record and data, then the first
        // chunk and its block.
        {1, {"Unable to allocate memory for an index", "Unable to create transport stream index"}},
        {2, {"Unable to allocate additional memory for an index array", "Unable to create transport stream index"}},
    };
    // Count the allocations of a good build first.
    int64_t per_build;
    {
        indexed_source probe(ts, video_and_audio);
        int64_t before = probe.host.allocations;
        ASSERT_EQ(mpegDemuxCreateIndex(probe.inst, 0), 0);
        per_build = probe.host.allocations - before;
    }
    for (auto& c : cases) {
        indexed_source src(ts, video_and_audio);
        src.host.fail_at = src.host.allocations + per_build - c.fail_from_end + 1;
        EXPECT_EQ(mpegDemuxCreateIndex(src.inst, 0), 1);
        EXPECT_EQ(src.host.error_texts(), c.messages);
        EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 0);
    }
    // Any single failed allocation fails cleanly, with the index left consistent.
    for (int64_t k = 1; k <= per_build; ++k) {
        indexed_source src(ts, video_and_audio);
        src.host.fail_at = src.host.allocations + k;
        EXPECT_EQ(mpegDemuxCreateIndex(src.inst, 0), 1) << k;
        EXPECT_FALSE(src.host.errors.empty()) << k;
    }
}

TEST(IndexExports, ChecksInOrder) {
    indexed_source src(audio_packets(2), video_and_audio);
    index_entry e{};
    EXPECT_EQ(mpegDemuxCreateIndex(nullptr, 0), 1);
    EXPECT_EQ(mpegDemuxGetIndexCount(nullptr, 0, 0), 0);
    EXPECT_EQ(mpegDemuxGetIndexEntry(nullptr, 0, 0, &e, 0), 1);
    EXPECT_EQ(mpegDemuxFreeIndex(nullptr), 0);
    EXPECT_TRUE(src.host.errors.empty());

    struct { int32_t program, stream; index_entry* entry; uint32_t n; const char* message; } entry_cases[] = {
        {0, 0, nullptr, 0, "Invalid parameter"},
        {-1, 0, &e, 0, "Invalid program number, range is 0 .. 1"},
        {1, 0, &e, 0, "Invalid program number, range is 0 .. 1"},
        {0, 2, &e, 0, "Invalid stream number, range is 0 .. 2"},
        {0, -1, &e, 0, "Invalid stream number, range is 0 .. 2"},
        {0, 1, &e, 0, "No index has been created"},
    };
    for (auto& c : entry_cases) {
        src.host.errors.clear();
        EXPECT_EQ(mpegDemuxGetIndexEntry(src.inst, c.program, c.stream, c.entry, c.n), 1);
        EXPECT_EQ(src.host.error_texts(), std::vector<std::string>{c.message});
    }
    src.host.errors.clear();
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 5, 0), 0);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 64), 0);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 0);  // no index yet: no message
    EXPECT_EQ(src.host.error_texts(), (std::vector<std::string>{"Invalid program number, range is 0 .. 1",
                                                                "Invalid stream number, range is 0 .. 2"}));
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 0), 0);
    src.host.errors.clear();
    EXPECT_EQ(mpegDemuxGetIndexEntry(src.inst, 0, 1, &e, 2), 1);
    EXPECT_EQ(src.host.error_texts(), std::vector<std::string>{"Invalid index number, range is 0 .. 2"});

    // Closed source, and a source that is not a transport stream.
    src.inst->source_open = 0;
    src.host.errors.clear();
    EXPECT_EQ(mpegDemuxCreateIndex(src.inst, 0), 1);
    EXPECT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 1), 0);
    EXPECT_EQ(mpegDemuxGetIndexEntry(src.inst, 0, 1, nullptr, 0), 1);
    EXPECT_EQ(src.host.error_texts(), (std::vector<std::string>(3, "A file is not open")));
    src.inst->source_open = 1;

    indexed_source ps(audio_packets(2), video_and_audio, 0, SYSTEM_STREAM_PS);
    EXPECT_EQ(mpegDemuxCreateIndex(ps.inst, 1), 1);
    EXPECT_EQ(mpegDemuxGetIndexEntry(ps.inst, 0, 0, &e, 0), 1);
    EXPECT_EQ(ps.host.error_texts(), (std::vector<std::string>{"Not yet implemented", "No index has been created"}));
}

}  // namespace

namespace {

// Field-coded H.264 (POC type 0, top field lsb 4k, bottom field 4k + 1), muxed
// with both fields in one PES packet, with one PES packet per field, and with
// fields large enough that the second one begins several packets later.
TEST(IndexBuild, FieldPicturesInEveryMuxing) {
    sps_fields f;
    f.frame_mbs_only = false;
    auto field = [](int frame, bool bottom) {
        return slice({.nal_ref_idc = 2, .slice_type = frame == 0 && !bottom ? 2 : 0, .frame_num = frame,
                      .field = true, .bottom = bottom, .poc_lsb = 4 * frame + (bottom ? 1 : 0), .frame_mbs_only = false});
    };
    bytes filler(400, 0x5A);  // slice data stand-in without zero bytes
    // How fields are put into PES packets: both of a frame in one, one in
    // each, or one in each but the first and last, which hold a bottom field
    // and the next frame's top field (every PES packet but the last ends with
    // a first field, whose entry is recorded once its second field is read).
    enum layout { frames, fields, shifted };
    struct entry { int type; int order; int pts; };
    struct { const char* name; layout muxing; bool large; std::vector<entry> expected; } cases[] = {
        {"both fields in one PES", frames, false, {{1, 0, 0}, {2, 4, 3600}, {2, 8, 7200}}},
        {"a PES per field", fields, false,
         {{1, 0, 0}, {2, 1, 1800}, {2, 4, 3600}, {2, 5, 5400}, {2, 8, 7200}, {2, 9, 9000}}},
        {"large fields", frames, true, {{1, 0, 0}, {2, 4, 3600}, {2, 8, 7200}}},
        {"PES packets that end with a first field", shifted, false, {{1, 0, 0}, {2, 1, 1800}, {2, 5, 5400}, {2, 9, 9000}}},
        {"large PES packets that end with a first field", shifted, true,
         {{1, 0, 0}, {2, 1, 1800}, {2, 5, 5400}, {2, 9, 9000}}},
    };
    for (auto& c : cases) {
        int cv = 0;
        bytes ts;
        bytes carried;  // a bottom field that opens the next PES packet
        for (int frame = 0; frame < 3; ++frame) {
            bytes top = concat({aud(), frame == 0 ? concat({sps(f), pps({})}) : bytes{}, field(frame, false)});
            if (c.large) append(top, filler);
            bytes bottom = concat({aud(), field(frame, true)});
            if (c.large) append(bottom, filler);
            if (c.muxing == fields) {
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, top, {.pts = 3600 * frame}), cv));
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, bottom, {.pts = 3600 * frame + 1800}), cv));
            } else if (c.muxing == shifted) {
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, concat({carried, top}),
                                                               {.pts = frame ? 3600 * frame - 1800 : 0}),
                                      cv));
                carried = bottom;
            } else {
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, concat({top, bottom}), {.pts = 3600 * frame}), cv));
            }
        }
        if (c.muxing == shifted) append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, carried, {.pts = 9000}), cv));
        indexed_source src(ts, {{VIDEO_PID, STREAM_KIND_VIDEO, 27}});
        ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0) << c.name;
        auto v = src.entries(0);
        ASSERT_EQ(v.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].picture_type, c.expected[i].type) << c.name << " " << i;
            EXPECT_EQ(uint16_t(v[i].temporal_reference), c.expected[i].order) << c.name << " " << i;
            EXPECT_EQ(int64_t(v[i].pts), int64_t(c.expected[i].pts) * 300) << c.name << " " << i;
        }
    }
}

}  // namespace

namespace {

// A source that begins in the middle of a video PES packet (with a picture
// header in it) and ends in one whose picture never comes: a second build
// records the same entries as the first, nothing from the first build's
// unfinished search.
TEST(IndexBuild, SecondBuildStartsWithoutPendingSearch) {
    int cv = 0;
    bytes ts;
    bytes rest = mpeg_picture(9, 2, false, false);
    append(ts, ts_packet(VIDEO_PID, rest, {.stuff_with_adaptation = true}));
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, mpeg_picture(0, 1, true, true), {.pts = 100}), cv));
    append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x13}, {.pts = 200}), cv));
    indexed_source src(ts, video_and_audio);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0);
    ASSERT_EQ(mpegDemuxGetIndexCount(src.inst, 0, 0), 1);
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0);
    auto v = src.entries(0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(int64_t(v[1].packet_pos), 188);
    EXPECT_EQ(v[1].picture_type, 1);
}

}  // namespace

namespace {

// A file list (as an MZL list opens it): positions run on across the files,
// and each time stamp gets the offset of the file it was read from.
TEST(IndexBuild, FileListAddsEachFilesTimeOffset) {
    test_host host;
    bytes part = audio_packets(3);  // PTS 0, 1, 2
    host.files["a.ts"] = part;
    host.files["b.ts"] = part;
    mpgdmux_instance* inst = host.create(host.host_files(int64_t(part.size())));
    inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(inst, 2 * sizeof(segment_entry)));
    ASSERT_EQ(add_source_file(inst, "a.ts", name_form::narrow, on_failure::report), 0);
    ASSERT_EQ(add_source_file(inst, "b.ts", name_form::narrow, on_failure::report), 0);
    inst->segments[1].pts_offset = 27000000;  // one second later
    inst->file_list_source = 1;
    inst->file.info.file_size = inst->total_size;
    inst->file.info.system_stream_type = SYSTEM_STREAM_TS;
    inst->file.info.num_programs = 1;
    inst->programs[0].info.num_streams = 1;
    inst->programs[0].streams[0].info.pid = AUDIO_PID;
    inst->programs[0].streams[0].info.stream_kind = STREAM_KIND_MPEG_AUDIO;
    inst->source_open = 1;

    ASSERT_EQ(mpegDemuxCreateIndex(inst, 0), 0);
    ASSERT_EQ(mpegDemuxGetIndexCount(inst, 0, 0), 6);
    for (uint32_t n = 0; n < 6; ++n) {
        index_entry e{};
        ASSERT_EQ(mpegDemuxGetIndexEntry(inst, 0, 0, &e, n), 0);
        EXPECT_EQ(int64_t(e.packet_pos), int64_t(n) * 188);
        EXPECT_EQ(int64_t(e.pts), int64_t(n % 3) * 300 + (n >= 3 ? 27000000 : 0)) << n;
    }
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.progress.back(), 100);

    mpegDemuxFreeIndex(inst);
    release_segment_list(inst);
    std::memset(&inst->file, 0, sizeof inst->file);
    std::memset(static_cast<void*>(inst->programs), 0, sizeof inst->programs);
    inst->file_list_source = 0;
    inst->source_open = 0;
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace

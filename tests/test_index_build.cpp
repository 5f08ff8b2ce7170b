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
    struct { const char* name; bool per_field; bool large; std::vector<std::pair<int, int>> expected; } cases[] = {
        {"both fields in one PES", false, false, {{1, 0}, {2, 4}, {2, 8}}},
        {"a PES per field", true, false, {{1, 0}, {2, 1}, {2, 4}, {2, 5}, {2, 8}, {2, 9}}},
        {"large fields", false, true, {{1, 0}, {2, 4}, {2, 8}}},
    };
    for (auto& c : cases) {
        int cv = 0;
        bytes ts;
        for (int frame = 0; frame < 3; ++frame) {
            bytes top = concat({aud(), frame == 0 ? concat({sps(f), pps({})}) : bytes{}, field(frame, false)});
            if (c.large) append(top, filler);
            bytes bottom = concat({aud(), field(frame, true)});
            if (c.large) append(bottom, filler);
            if (c.per_field) {
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, top, {.pts = 3600 * frame}), cv));
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, bottom, {.pts = 3600 * frame + 1800}), cv));
            } else {
                append(ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, concat({top, bottom}), {.pts = 3600 * frame}), cv));
            }
        }
        indexed_source src(ts, {{VIDEO_PID, STREAM_KIND_VIDEO, 27}});
        ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0) << c.name;
        auto v = src.entries(0);
        ASSERT_EQ(v.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].picture_type, c.expected[i].first) << c.name << " " << i;
            EXPECT_EQ(uint16_t(v[i].temporal_reference), c.expected[i].second) << c.name << " " << i;
            EXPECT_EQ(int64_t(v[i].pts), int64_t(c.per_field ? 1800 * i : 3600 * i) * 300) << c.name << " " << i;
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
    ASSERT_EQ(add_source_file(inst, "a.ts", 0, on_failure::report), 0);
    ASSERT_EQ(add_source_file(inst, "b.ts", 0, on_failure::report), 0);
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

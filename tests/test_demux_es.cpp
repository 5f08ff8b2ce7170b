// Elementary stream and PVA demux on synthetic streams.
#include "core/ac3_frame_sizes.h"
#include "demux_rig.h"

using namespace demux_test;

namespace {

std::vector<stream_spec> es_stream() { return {{STREAM_KIND_MPEG_AUDIO, 0, 0, 0, 4}}; }

// An AC-3 frame of the size its fscod/frmsizecod byte gives.
bytes ac3_frame_of(uint8_t code, uint8_t seed) {
    int32_t size = ac3_frame_bytes(code);
    bytes f = filler(size_t(size > 0 ? size : 200), seed);
    f[0] = 0x0b;
    f[1] = 0x77;
    f[2] = 0x12;
    f[3] = 0x34;
    f[4] = code;
    return f;
}

}  // namespace

// The whole source arrives, window by window, the tail of fewer than 32
// bytes included, with no time stamps and no header bytes.
TEST(DemuxEs, WholeSourceIncludingTheTail) {
    for (size_t size : {size_t(10), size_t(4096 + 17), size_t(3 * 4096)}) {
        SCOPED_TRACE(size);
        bytes es = filler(size, 1);
        for (int32_t delivery : {0x7fffffff, 0}) {
            rig r(es, SYSTEM_STREAM_ES, es_stream());
            int32_t n = r.parser(4096);
            memory_output out(delivery);
            ASSERT_EQ(r.add(n, 0, out), 0);
            ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
            bytes data;
            std::vector<packet_info> records;
            if (delivery == 0) {
                records = pull_all(out, data);
            } else {
                push_all(r.inst, n);
                data = out.data;
                records = out.records;
            }
            EXPECT_EQ(data, es);
            for (const packet_info& rec : records) {
                EXPECT_EQ(+rec.pts, -1);
                EXPECT_EQ(+rec.flags, 0u);
                EXPECT_GT(+rec.size, 0);
            }
        }
    }
}

// Prefixed AC-3: each frame cut at its own size (44.1 kHz streams alternate),
// the prefixes dropped, a byte-swapped file delivered as stored, and a frame
// with a reserved size code passed over.
TEST(DemuxEs, PrefixedAc3FramesTakeTheirOwnSize) {
    const struct {
        const char* name;
        bool big_endian;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"48 kHz", true, {0x0e, 0x0e, 0x0e}},
        {"44.1 kHz alternating", true, {0x54, 0x55, 0x54, 0x55}},
        {"byte-swapped 44.1 kHz", false, {0x55, 0x54, 0x55}},
        {"reserved size code", true, {0x0e, 0x3f, 0x0e}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes source;
        std::vector<bytes> frames;
        for (size_t i = 0; i < c.codes.size(); ++i) {
            bytes prefix(16, 0);
            append(source, prefix);
            bytes f = ac3_frame_of(c.codes[i], uint8_t(i));
            if (!c.big_endian) f = byte_swapped(f);
            append(source, f);
            if (ac3_frame_bytes(c.codes[i]) > 0) frames.push_back(f);
        }
        rig r(source, SYSTEM_STREAM_ES, {{STREAM_KIND_AC3, 0, 0, 0, 129}}, [&](mpgdmux_instance* inst) {
            inst->file.info.es_flags = ES_FLAG_PREFIXED_AC3;
            inst->ac3_big_endian = c.big_endian ? 1 : 0;
            inst->ac3_frame_size = 448;
        });
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 0, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        ASSERT_EQ(out.records.size(), frames.size());
        size_t at = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(+out.records[i].size, int32_t(frames[i].size()));
            EXPECT_EQ(bytes(out.data.begin() + long(at), out.data.begin() + long(at + frames[i].size())), frames[i]);
            at += frames[i].size();
        }
    }
}

// PVA: video packets whole with the PVA time stamp, audio packets carrying
// PES packets, repeated counters, and unselected streams skipped by length.
TEST(DemuxPva, VideoAndAudioPackets) {
    bytes v1 = filler(700, 2), v2 = filler(300, 3);
    bytes audio_es = filler(900, 4);
    bytes audio_pes = pes(0xc0, audio_es, {.pts = 4500});
    bytes stream;
    append(stream, pva_packet(1, v1, {.counter = 1, .stamp = 1000}));
    // Audio flag 0x10: a PES packet starts in this packet (audio has no PVA time stamp).
    append(stream, pva_packet(2, bytes(audio_pes.begin(), audio_pes.begin() + 500), {.counter = 1, .flags = 0x10}));
    append(stream, pva_packet(1, v2, {.counter = 2}));
    append(stream, pva_packet(1, v2, {.counter = 2}));  // repeated counter: dropped
    append(stream, pva_packet(2, bytes(audio_pes.begin() + 500, audio_pes.end()), {.counter = 2}));
    append(stream, pva_packet(1, v2));
    append(stream, pva_packet(1, v2));  // counter 0 is never a repeat
    std::vector<stream_spec> streams = {{STREAM_KIND_VIDEO, 1, 0xe0, 0, 2}, {STREAM_KIND_MPEG_AUDIO, 2, 0xc0, 0, 3}};
    for (int selected = 0; selected < 3; ++selected) {
        SCOPED_TRACE(selected);
        rig r(stream, SYSTEM_STREAM_PVA, streams);
        int32_t n = r.parser();
        memory_output ov, oa;
        if (selected != 1) {
            ASSERT_EQ(r.add(n, 0, ov), 0);
        }
        if (selected != 0) {
            ASSERT_EQ(r.add(n, 1, oa), 0);
        }
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        if (selected != 1) {
            bytes expected = v1;
            append(expected, v2);
            append(expected, v2);
            append(expected, v2);
            EXPECT_EQ(ov.data, expected);
            ASSERT_EQ(ov.records.size(), 4u);
            EXPECT_EQ(+ov.records[0].pts, 1000 * 300);
            EXPECT_EQ(+ov.records[0].size, 700);
            EXPECT_EQ(+ov.records[0].packet_position, 0);
        }
        if (selected != 0) {
            EXPECT_EQ(oa.data, audio_es);
            ASSERT_FALSE(oa.records.empty());
            EXPECT_EQ(+oa.records[0].pts, 4500 * 300);
            EXPECT_EQ(oa.records[0].header_size, 0);
        }
    }
}

// Bit-flipped and cut synthetic streams of the kinds the fixtures do not
// cover (PVA, prefixed AC-3, bare PES with unbounded video), with windows
// smaller than a packet, in copy and pull delivery: no crash, no read outside
// the window (sanitizer build), nothing left allocated.
TEST(DemuxEs, DamagedSyntheticStreams) {
    bytes pva, ac3, bare;
    for (int i = 0; i < 30; ++i) {
        append(pva, pva_packet(1, filler(300 + size_t(i) * 7, uint8_t(i)), {.counter = uint8_t(i & 0xff), .stamp = i * 3600}));
        bytes audio = pes(0xc0, filler(200, uint8_t(i)), {.pts = i * 1800});
        append(pva, pva_packet(2, audio, {.counter = uint8_t(i & 0xff), .flags = 0x10}));
        append(ac3, bytes(16, 0));
        append(ac3, ac3_frame_of(i % 2 ? 0x54 : 0x55, uint8_t(i)));
        append(bare, pes_unbounded(0xe0, filler(700, uint8_t(i)), {.pts = i * 3600}));
        append(bare, pes(0xc0, filler(100, uint8_t(i)), {.pts = i * 1800}));
    }
    const struct {
        const char* name;
        const bytes* source;
        int32_t kind;
        std::function<void(mpgdmux_instance*)> tweak;
    } cases[] = {
        {"pva", &pva, SYSTEM_STREAM_PVA, nullptr},
        {"prefixed ac3", &ac3, SYSTEM_STREAM_ES,
         [](mpgdmux_instance* inst) {
             inst->file.info.es_flags = ES_FLAG_PREFIXED_AC3;
             inst->ac3_big_endian = 1;
         }},
        {"bare pes", &bare, SYSTEM_STREAM_PS,
         [](mpgdmux_instance* inst) {
             inst->pes_only = 1;
             inst->unbounded_video_pes = 1;
         }},
    };
    uint32_t seed = 99;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<stream_spec> streams = {{STREAM_KIND_VIDEO, 1, 0xe0, 0, 2}, {STREAM_KIND_MPEG_AUDIO, 2, 0xc0, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int variant = 0; variant < 40; ++variant) {
            bytes damaged = *c.source;
            for (int k = 0; k < 1 + variant * 3; ++k) damaged[next() % damaged.size()] ^= uint8_t(1u << (next() % 8));
            if (variant % 2) damaged.resize(next() % damaged.size() + 1);
            for (int32_t delivery : {0x7fffffff, 0}) {
                rig r(damaged, c.kind, streams, c.tweak);
                int32_t n = r.parser(600);
                memory_output a(delivery), b(delivery);
                ASSERT_EQ(r.add(n, 0, a), 0);
                ASSERT_EQ(r.add(n, 1, b), 0);
                ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
                if (delivery == 0) {
                    for (int guard = 0; guard < 100000; ++guard) {
                        packet_info rec;
                        if (a.pull(&rec) != 0 || rec.end_of_stream) break;
                        ASSERT_GE(+rec.size, 0);
                    }
                } else {
                    for (int guard = 0; guard < 100000; ++guard) {
                        int32_t res = mpegDemuxPush(r.inst, n);
                        if (res == 0 || res == 2 || res == -1) break;
                    }
                    EXPECT_LE(a.data.size() + b.data.size(), damaged.size());
                }
            }
        }
    }
}

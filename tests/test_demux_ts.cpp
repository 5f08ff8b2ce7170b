// Transport stream demux: continuity per stream, PES reassembly, adaptation
// fields, 192-byte packets and the end of a source, on synthetic streams.
#include "demux_rig.h"

using namespace demux_test;

namespace {

constexpr int VIDEO = 0x100;
constexpr int AUDIO = 0x101;

std::vector<stream_spec> two_streams() {
    return {{STREAM_KIND_VIDEO, VIDEO, 0xe0, 0, 2}, {STREAM_KIND_MPEG_AUDIO, AUDIO, 0xc0, 0, 4}};
}

// Interleaves the packets of two PIDs one by one.
bytes interleave(const bytes& a, const bytes& b) {
    bytes out;
    size_t na = a.size() / 188, nb = b.size() / 188;
    for (size_t i = 0; i < std::max(na, nb); ++i) {
        if (i < na) out.insert(out.end(), a.begin() + long(i * 188), a.begin() + long(i * 188 + 188));
        if (i < nb) out.insert(out.end(), b.begin() + long(i * 188), b.begin() + long(i * 188 + 188));
    }
    return out;
}

}  // namespace

// Two selected PIDs on one parser: each keeps its own counter and PES
// progress, so both arrive whole (a single counter would drop most packets).
TEST(DemuxTs, InterleavedPidsOnOneParserArriveWhole) {
    bytes video_es = filler(3000, 1), audio_es = filler(1500, 2);
    int cv = 0, ca = 7;
    bytes v, a;
    append(v, ts_packets(VIDEO, pes(0xe0, bytes(video_es.begin(), video_es.begin() + 1500), {.pts = 900}), cv));
    append(v, ts_packets(VIDEO, pes(0xe0, bytes(video_es.begin() + 1500, video_es.end()), {.pts = 4500}), cv));
    append(a, ts_packets(AUDIO, pes(0xc0, audio_es, {.pts = 1800}), ca));
    rig r(interleave(v, a), SYSTEM_STREAM_TS, two_streams());
    int32_t n = r.parser();
    memory_output ov, oa;
    ASSERT_EQ(r.add(n, 0, ov), 0);
    ASSERT_EQ(r.add(n, 1, oa), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(ov.data, video_es);
    EXPECT_EQ(oa.data, audio_es);
    ASSERT_FALSE(ov.records.empty());
    ASSERT_FALSE(oa.records.empty());
    EXPECT_EQ(+ov.records[0].pts, 900 * 300);
    EXPECT_EQ(+oa.records[0].pts, 1800 * 300);
    EXPECT_TRUE(r.host.errors.empty());
}

// Continuity: a repeated packet is dropped; after a gap the packets are
// delivered as any others, the first record after it marked PACKET_AFTER_GAP.
// Repeats and gaps are judged against the packet just before on the PID,
// taken or passed, alike in copy delivery (in place and through the slots),
// pull delivery and stream mode.
TEST(DemuxTs, ContinuityJumpsAndRepeats) {
    struct step {
        const char* name;
        int packets;                // transport packets of the first PES packet
        std::vector<int> parts;     // which 184-byte part of it each packet carries
        std::vector<int> counters;  // and its continuity_counter
        int gap_before = -1;        // the packet (index in parts) that follows a gap
    };
    std::vector<int> after_lost_second = {0};  // a 16-packet PES packet whose second packet is lost
    for (int i = 2; i < 16; ++i) after_lost_second.push_back(i);
    const step steps[] = {
        {"in order", 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"repeated packet", 4, {0, 1, 1, 2, 3}, {0, 1, 1, 2, 3}},
        {"jump 1 -> 3", 4, {0, 1, 3}, {0, 1, 3}, 2},
        {"jump, then in order again", 4, {0, 2, 3}, {0, 2, 3}, 1},
        // The next PES start has counter 0, as the last packet taken before the gap.
        {"second packet lost, next PES start", 16, after_lost_second, after_lost_second, 1},
    };
    bytes second = filler(100, 4);
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        bytes es = filler(size_t(s.packets) * 184 - 14, 3);  // exactly that many packets with its 14-byte header
        bytes p = pes(0xe0, es, {.pts = 90});
        ASSERT_EQ(p.size(), size_t(s.packets) * 184);
        bytes stream;
        received want;
        std::vector<size_t> gap_at;
        int previous = -1;
        for (size_t i = 0; i < s.parts.size(); ++i) {
            int part = s.parts[i];
            append(stream, ts_packet(VIDEO, bytes(p.begin() + part * 184, p.begin() + (part + 1) * 184), {.unit_start = part == 0, .counter = uint8_t(s.counters[i]), .stuff_with_adaptation = true}));
            if (part == previous) continue;  // a repeat is dropped
            previous = part;
            if (int(i) == s.gap_before) gap_at.push_back(want.data.size());
            want.data.insert(want.data.end(), p.begin() + part * 184 + (part == 0 ? 14 : 0),
                             p.begin() + (part + 1) * 184);
        }
        int cc = s.counters.back() + 1;
        append(stream, ts_packets(VIDEO, pes(0xe0, second, {.pts = 9000}), cc));
        append(want.data, second);
        want.pts = {90 * 300, 9000 * 300};
        every_way(stream, SYSTEM_STREAM_TS, {two_streams()[0]}, nullptr, {{VIDEO, 0, 0}},
                  [&](const receipt& got, bool) {
                      ASSERT_EQ(got.size(), 1u);
                      EXPECT_EQ(got[0].data, want.data);
                      EXPECT_EQ(stamped(got[0].pts), want.pts);
                      EXPECT_EQ(flagged_at(got[0], PACKET_AFTER_GAP), gap_at);
                  });
    }
}

// Packets with an adaptation field only deliver nothing, and their repeated
// counter is no discontinuity; a length above 183 drops the packet.
TEST(DemuxTs, AdaptationFieldOnlyAndCorruptLength) {
    bytes es = filler(300, 5);
    bytes p = pes(0xe0, es, {.pts = 90});
    bytes stream;
    append(stream, ts_packet(VIDEO, bytes(p.begin(), p.begin() + 184), {.unit_start = true, .stuff_with_adaptation = true}));
    append(stream, ts_packet(VIDEO, {}, {.adaptation_bytes = 184, .stuff_with_adaptation = true, .no_payload = true}));  // same counter, no payload
    bytes corrupt = ts_packet(VIDEO, bytes(p.begin() + 184, p.end()), {.counter = 1, .stuff_with_adaptation = true});
    corrupt[4] = 200;  // adaptation_field_length beyond the packet
    append(stream, corrupt);
    append(stream, ts_packet(VIDEO, bytes(p.begin() + 184, p.end()), {.counter = 1, .stuff_with_adaptation = true}));
    rig r(stream, SYSTEM_STREAM_TS, two_streams());
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(out.data, es);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(+out.records[1].packet_position, 3 * 188);
    EXPECT_EQ(+out.records[1].size, int32_t(p.size() - 184));
}

// 192-byte packets: the 4 bytes before each sync byte never reach an output,
// and packet_position is the sync byte's position.
TEST(DemuxTs, PacketsWithFourBytesBeforeSync) {
    bytes es = filler(1000, 6);
    int cc = 0;
    bytes packets = ts_packets(AUDIO, pes(0xc0, es, {.pts = 3000}), cc);
    bytes stream;
    for (size_t i = 0; i < packets.size(); i += 188) {
        append(stream, {0x00, 0x00, 0x01, 0xc0});  // a time code that looks like a start code
        stream.insert(stream.end(), packets.begin() + long(i), packets.begin() + long(i + 188));
    }
    rig r(stream, SYSTEM_STREAM_TS, two_streams(), [](mpgdmux_instance* inst) { inst->ts_extra_bytes = 4; });
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 1, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(out.data, es);
    ASSERT_FALSE(out.records.empty());
    for (size_t i = 0; i < out.records.size(); ++i) EXPECT_EQ(+out.records[i].packet_position, int64_t(4 + 192 * i));
}

// PES_packet_length 0 (video): delivered packet by packet until the next
// payload_unit_start_indicator, each later record one packet's payload.
TEST(DemuxTs, UnboundedVideoPes) {
    bytes es = filler(184 * 3 - 14 + 184, 7);
    bytes p = pes_unbounded(0xe0, es, {.pts = 90});
    int cc = 0;
    bytes stream = ts_packets(VIDEO, p, cc);
    bytes next = filler(50, 8);
    append(stream, ts_packets(VIDEO, pes_unbounded(0xe0, next, {.pts = 180}), cc));
    rig r(stream, SYSTEM_STREAM_TS, two_streams());
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    bytes expected = es;
    append(expected, next);
    EXPECT_EQ(out.data, expected);
    ASSERT_EQ(out.records.size(), 5u);
    EXPECT_EQ(+out.records[0].pts, 90 * 300);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(+out.records[size_t(i)].size, 184);
        EXPECT_EQ(+out.records[size_t(i)].pts, -1);
    }
    EXPECT_EQ(+out.records[4].pts, 180 * 300);
}

// A selected PID without PES (a PSI section that holds 00 00 01 at the end of
// its packet) must not make the search run into the next packet's header.
TEST(DemuxTs, StartCodeSearchStaysInsideItsPacket) {
    bytes section(184, 0xff);
    section[181] = 0;
    section[182] = 0;
    section[183] = 1;  // a "start code" prefix whose fourth byte would be the next sync byte
    bytes stream = ts_packet(0x30, section, {.unit_start = true, .stuff_with_adaptation = true});
    bytes es = filler(100, 9);
    int cc = 0;
    append(stream, ts_packets(VIDEO, pes(0xe0, es, {.pts = 90}), cc));
    std::vector<stream_spec> streams = two_streams();
    streams.push_back({STREAM_KIND_OTHER, 0x30, 0, 0, 0});
    rig r(stream, SYSTEM_STREAM_TS, streams);
    int32_t n = r.parser();
    memory_output psi, video;
    ASSERT_EQ(r.add(n, 2, psi), 0);
    ASSERT_EQ(r.add(n, 0, video), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_TRUE(psi.data.empty());
    EXPECT_EQ(video.data, es);
    EXPECT_TRUE(r.host.errors.empty()) << r.host.errors[0].text;
}

// A file cut inside a long PES packet: the bytes that are there are delivered,
// and packets of the other PID after the cut PES start still arrive.
TEST(DemuxTs, PesCutByTheEndOfTheSource) {
    bytes long_es = filler(5000, 10);
    bytes short_es = filler(60, 11);
    int cv = 0, ca = 0;
    bytes v = ts_packets(VIDEO, pes(0xe0, long_es, {.pts = 90}), cv);
    bytes a = ts_packets(AUDIO, pes(0xc0, short_es, {.pts = 90}), ca);
    append(a, ts_packets(AUDIO, pes(0xc0, short_es, {.pts = 180}), ca));
    bytes stream;
    append(stream, bytes(v.begin(), v.begin() + 188));
    append(stream, bytes(a.begin(), a.begin() + 188));
    append(stream, bytes(v.begin() + 188, v.begin() + 376));
    append(stream, bytes(a.begin() + 188, a.begin() + 376));
    append(stream, bytes(v.begin() + 376, v.begin() + 376 + 100));  // cut inside the third packet
    rig r(stream, SYSTEM_STREAM_TS, two_streams());
    int32_t n = r.parser();
    memory_output ov, oa;
    ASSERT_EQ(r.add(n, 0, ov), 0);
    ASSERT_EQ(r.add(n, 1, oa), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(ov.data, bytes(long_es.begin(), long_es.begin() + (184 - 14) + 184 + 96));
    bytes both = short_es;
    append(both, short_es);
    EXPECT_EQ(oa.data, both);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 2);
    EXPECT_TRUE(r.host.errors.empty());
}

// Pull delivery of two PIDs on one parser gives every record once, in
// source order, and the end record at the end.
TEST(DemuxTs, PullDeliveryOfInterleavedPids) {
    bytes video_es = filler(2000, 12), audio_es = filler(700, 13);
    int cv = 0, ca = 3;
    bytes stream = interleave(ts_packets(VIDEO, pes(0xe0, video_es, {.pts = 90}), cv), ts_packets(AUDIO, pes(0xc0, audio_es, {.pts = 45}), ca));
    rig r(stream, SYSTEM_STREAM_TS, two_streams());
    int32_t n = r.parser();
    memory_output ov(0), oa(0);
    ASSERT_EQ(r.add(n, 0, ov), 0);
    ASSERT_EQ(r.add(n, 1, oa), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    bytes pulled;
    std::vector<bytes> pieces;
    std::vector<packet_info> records = pull_all(ov, pulled, &pieces);
    bytes video, audio;
    int64_t last = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        const packet_info& rec = records[i];
        EXPECT_GT(+rec.payload_position, last);
        last = rec.payload_position;
        // Which PID: the packet's own header says.
        int pid = ((stream[size_t(rec.packet_position) + 1] & 0x1f) << 8) | stream[size_t(rec.packet_position) + 2];
        bytes& to = pid == VIDEO ? video : audio;
        append(to, pieces[i]);
    }
    EXPECT_EQ(video, video_es);
    EXPECT_EQ(audio, audio_es);
    packet_info end;
    EXPECT_EQ(oa.pull(&end), 0);
    EXPECT_EQ(end.end_of_stream, 1);
}

// A PES header cut by the end of its transport packet (a large adaptation
// field leaves little room) is completed from the next packet of its PID,
// with another PID's packet in between.
TEST(DemuxTs, PesHeaderAcrossTransportPackets) {
    bytes es = filler(400, 14), other = filler(100, 15);
    bytes p = pes(0xe0, es, {.pts = 7777, .stuffing = 3});  // 17 header bytes after the start code
    for (size_t first : {size_t(4), size_t(6), size_t(9), size_t(12), size_t(20)}) {
        SCOPED_TRACE(first);
        bytes stream = ts_packet(VIDEO, bytes(p.begin(), p.begin() + long(first)), {.unit_start = true, .stuff_with_adaptation = true});
        int ca = 0;
        append(stream, ts_packets(AUDIO, pes(0xc0, other, {.pts = 90}), ca));
        int cc = 1;
        bytes rest(p.begin() + long(first), p.end());
        for (size_t at = 0; at < rest.size(); at += 184, cc = (cc + 1) & 15)
            append(stream, ts_packet(VIDEO, bytes(rest.begin() + long(at), rest.begin() + long(std::min(rest.size(), at + 184))), {.counter = uint8_t(cc), .stuff_with_adaptation = true}));
        rig r(stream, SYSTEM_STREAM_TS, two_streams());
        int32_t n = r.parser();
        memory_output ov, oa;
        ASSERT_EQ(r.add(n, 0, ov), 0);
        ASSERT_EQ(r.add(n, 1, oa), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        EXPECT_EQ(ov.data, es);
        ASSERT_FALSE(ov.records.empty());
        EXPECT_EQ(+ov.records[0].pts, 7777 * 300);
        EXPECT_EQ(oa.data, other);
    }
}

// A bounded PES packet ends where its length says, also when the last
// transport packet goes on after it with payload bytes that are no PES
// packet's (0xFF stuffing): the step that delivers continuation packets in
// place counts the PES packet down packet by packet, alike through the slots,
// in pull delivery and in stream mode.
TEST(DemuxTs, BoundedPesEndsInsideItsLastPacket) {
    struct shape {
        const char* name;
        int packets;     // transport packets the first PES packet spans
        bool interleaved;  // a packet of the other PID after each of them
    };
    const shape shapes[] = {
        {"over two packets", 2, false},
        {"over three packets", 3, false},
        {"over six packets", 6, false},
        {"over four packets, another PID between", 4, true},
    };
    for (const shape& c : shapes) {
        SCOPED_TRACE(c.name);
        bytes es = marked(0, size_t(c.packets - 1) * 184 + 60 - 14);  // 60 bytes in the last packet
        bytes p = pes(0xe0, es, {.pts = 90});
        bytes other = marked(1, 184 * size_t(c.packets) - 14);
        int ca = 0;
        bytes a = ts_packets(AUDIO, pes(0xc0, other, {.pts = 45}), ca);
        bytes stream;
        for (int i = 0; i < c.packets; ++i) {
            size_t at = size_t(i) * 184;
            bytes part(p.begin() + long(at), p.begin() + long(std::min(p.size(), at + 184)));
            part.resize(184, 0xff);  // stuffing in the payload after the PES packet's end
            append(stream, ts_packet(VIDEO, part, {.unit_start = i == 0, .counter = uint8_t(i), .stuff_with_adaptation = true}));
            if (c.interleaved) append(stream, bytes(a.begin() + i * 188, a.begin() + (i + 1) * 188));
        }
        bytes next = marked(0, 100);
        int cc = c.packets;
        append(stream, ts_packets(VIDEO, pes(0xe0, next, {.pts = 9000}), cc));
        receipt want(c.interleaved ? 2 : 1);
        want[0].data = es;
        append(want[0].data, next);
        if (c.interleaved) want[1].data = other;
        std::vector<stream_spec> streams = two_streams();
        std::vector<stream_key> keys = {{VIDEO, 0, 0}, {AUDIO, 0, 0}};
        streams.resize(want.size());
        keys.resize(want.size());
        every_way(stream, SYSTEM_STREAM_TS, streams, nullptr, keys, [&](const receipt& got, bool) {
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k].data, want[k].data) << "output " << k;
        });
    }
}

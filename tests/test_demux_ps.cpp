// Program stream and MPEG-1 system stream demux on synthetic streams: PES
// headers, DVD substreams and navigation packs, bare and unbounded PES
// streams, and the end of a source.
#include "demux_rig.h"

using namespace demux_test;

namespace {

std::vector<stream_spec> ps_streams() {
    return {{STREAM_KIND_VIDEO, 0, 0xe0, 0, 2}, {STREAM_KIND_MPEG_AUDIO, 0, 0xc0, 0, 4}};
}

bytes pack(const bytes& packet) {
    bytes b = pack_header_mpeg2();
    append(b, packet);
    return b;
}

struct drained {
    memory_output out;
    explicit drained(int32_t delivery = 0x7fffffff) : out(delivery) {}
};

}  // namespace

TEST(DemuxPs, PtsOfEachPacketIn27MHz) {
    bytes es = filler(500, 1);
    bytes stream = pack(pes(0xe0, es, {.pts = 0x1FFFFFFFFLL}));
    append(stream, pack(pes(0xe0, es, {.pts = 0})));
    append(stream, pack(pes(0xe0, es)));
    rig r(stream, SYSTEM_STREAM_PS, ps_streams());
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(+out.records[0].pts, 2576980377300LL);
    EXPECT_EQ(+out.records[1].pts, 0);
    EXPECT_EQ(+out.records[2].pts, -1);
    EXPECT_EQ(+out.records[0].packet_position, 0);
    EXPECT_EQ(+out.records[1].packet_position, int64_t(14 + 14 + es.size()));
    EXPECT_EQ(+out.records[0].payload_position, 14 + 14);
    EXPECT_EQ(+out.records[0].size, 500);
}

// An MPEG-1 packet with 16 stuffing bytes is parsed; with 17 it is not delivered.
TEST(DemuxPs, Mpeg1StuffingLimit) {
    const struct {
        int stuffing;
        bool delivered;
    } cases[] = {{0, true}, {16, true}, {17, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stuffing);
        bytes es = filler(200, 2);
        bytes stream = pack_header_mpeg1();
        append(stream, pes(0xc0, es, {.pts = 9000, .mpeg1 = true, .stuffing = c.stuffing}));
        bytes tail = filler(50, 3);
        append(stream, pack_header_mpeg1());
        append(stream, pes(0xc0, tail, {.mpeg1 = true}));
        rig r(stream, SYSTEM_STREAM_MPEG1, ps_streams());
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 1, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        bytes expected = c.delivered ? es : bytes{};
        append(expected, tail);
        EXPECT_EQ(out.data, expected);
        if (c.delivered) {
            ASSERT_EQ(out.records.size(), 2u);
            EXPECT_EQ(+out.records[0].pts, 9000 * 300);
            EXPECT_EQ(+out.records[0].packet_position, 0);
        }
    }
}

// DVD substreams: the header bytes of each kind, and substreams that are not
// selected are skipped whole.
TEST(DemuxPs, DvdSubstreamHeaderBytes) {
    const struct {
        const char* name;
        int32_t kind;
        uint8_t substream;
        uint8_t header_size;
        uint32_t flags;
    } cases[] = {
        {"AC-3", STREAM_KIND_AC3, 0x80, 4, PACKET_HEADER_BYTES},
        {"DTS", STREAM_KIND_DTS, 0x88, 4, PACKET_HEADER_BYTES},
        {"LPCM", STREAM_KIND_DVD_LPCM, 0xa0, 7, PACKET_HEADER_BYTES | PACKET_LPCM_HEADER},
        {"subpicture", STREAM_KIND_SUBPICTURE, 0x20, 1, PACKET_HEADER_BYTES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes body = filler(400, 4);
        bytes payload = {c.substream};
        append(payload, body);
        bytes other = {uint8_t(c.substream + 1)};
        append(other, filler(300, 5));
        bytes stream = pack(pes(0xbd, payload, {.pts = 3600}));
        append(stream, pack(pes(0xbd, other, {.pts = 7200})));
        append(stream, pack(pes(0xbd, payload, {.pts = 10800})));
        std::vector<stream_spec> streams = {{c.kind, 0, 0xbd, c.substream, 0},
                                            {c.kind, 0, 0xbd, uint8_t(c.substream + 1), 0}};
        rig r(stream, SYSTEM_STREAM_PS, streams, [](mpgdmux_instance* inst) { inst->dvd_substreams = 1; });
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 0, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        ASSERT_EQ(out.records.size(), 2u);
        const packet_info& rec = out.records[0];
        EXPECT_EQ(+rec.flags, +c.flags);
        EXPECT_EQ(rec.header_size, c.header_size);
        EXPECT_EQ(rec.header[0], c.substream);
        for (int i = 1; i < rec.header_size; ++i) EXPECT_EQ(rec.header[i], body[size_t(i - 1)]);
        EXPECT_EQ(+rec.size, int32_t(body.size()) - (c.header_size - 1));
        // The first payload byte after the substream id and the header bytes.
        const int64_t body_at = std::search(stream.begin(), stream.end(), body.begin(), body.end()) - stream.begin();
        EXPECT_EQ(+rec.payload_position, body_at + c.header_size - 1);
        EXPECT_EQ(+rec.pts, 3600 * 300);
        EXPECT_EQ(+out.records[1].pts, 10800 * 300);
        EXPECT_EQ(out.data.size(), 2 * (body.size() - size_t(c.header_size - 1)));
    }
}

// Two DVD audio substreams on one parser, in pull delivery with a window
// smaller than a packet: every continuation record goes to its own substream.
TEST(DemuxPs, DvdSubstreamContinuationKeepsItsRoute) {
    bytes a = {0x80}, b = {0x81};
    bytes body_a = filler(3000, 6), body_b = filler(3000, 7);
    append(a, body_a);
    append(b, body_b);
    bytes stream = pack(pes(0xbd, a, {.pts = 90}));
    append(stream, pack(pes(0xbd, b, {.pts = 90})));
    std::vector<stream_spec> streams = {{STREAM_KIND_AC3, 0, 0xbd, 0x80, 0}, {STREAM_KIND_AC3, 0, 0xbd, 0x81, 0}};
    rig r(stream, SYSTEM_STREAM_PS, streams, [](mpgdmux_instance* inst) { inst->dvd_substreams = 1; });
    int32_t n = r.parser(1024);
    memory_output oa, ob;
    ASSERT_EQ(r.add(n, 0, oa), 0);
    ASSERT_EQ(r.add(n, 1, ob), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(oa.data, bytes(body_a.begin() + 3, body_a.end()));
    EXPECT_EQ(ob.data, bytes(body_b.begin() + 3, body_b.end()));
}

namespace {

bytes nav_pack(int pci_length = 980) {
    bytes b = pack_header_mpeg2();
    bytes pci = {0, 0, 1, 0xbf, uint8_t(pci_length >> 8), uint8_t(pci_length), 0x00};
    for (int i = 0; i < pci_length - 1; ++i) pci.push_back(uint8_t(0x10 + i % 200));
    append(b, pci);
    bytes dsi = {0, 0, 1, 0xbf, 0x03, 0xfa, 0x01};
    for (int i = 0; i < 1017; ++i) dsi.push_back(uint8_t(0x20 + i % 150));
    append(b, dsi);
    return b;
}

struct nav_calls {
    std::vector<int32_t> pci, dsi;
};

int32_t on_pci(void* user, const uint8_t* bytes_in, int32_t count) {
    auto* calls = static_cast<nav_calls*>(user);
    calls->pci.push_back(count);
    EXPECT_EQ(bytes_in[0], 0x10);
    return 0;
}

int32_t on_dsi(void* user, const uint8_t* bytes_in, int32_t count) {
    static_cast<nav_calls*>(user)->dsi.push_back(count);
    EXPECT_EQ(bytes_in[0], 0x20);
    return 0;
}

}  // namespace

// Navigation packs reach the callbacks and the selected navigation streams;
// a presentation control packet of another length reaches neither.
TEST(DemuxPs, NavigationCallbacksAndStreams) {
    bytes video = filler(600, 8);
    bytes stream = nav_pack();
    append(stream, pack(pes(0xe0, video, {.pts = 90})));
    append(stream, nav_pack(900));
    append(stream, pack(pes(0xe0, video, {.pts = 180})));
    std::vector<stream_spec> streams = {{STREAM_KIND_DVD_PCI, 0, 0xbf, 0, 0},
                                        {STREAM_KIND_DVD_DSI, 0, 0xbf, 1, 0},
                                        {STREAM_KIND_VIDEO, 0, 0xe0, 0, 2}};
    rig r(stream, SYSTEM_STREAM_PS, streams, [](mpgdmux_instance* inst) { inst->dvd_substreams = 1; });
    nav_calls calls;
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    ps.pci_callback = on_pci;
    ps.dsi_callback = on_dsi;
    ps.user_data = &calls;
    int32_t n = mpegDemuxNewParser(r.inst, &ps);
    memory_output pci, dsi, out;
    ASSERT_EQ(r.add(n, 0, pci), 0);
    ASSERT_EQ(r.add(n, 1, dsi), 0);
    ASSERT_EQ(r.add(n, 2, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(calls.pci, std::vector<int32_t>({979}));
    EXPECT_EQ(calls.dsi, std::vector<int32_t>({1017, 1017}));
    ASSERT_EQ(pci.records.size(), 1u);
    EXPECT_EQ(+pci.records[0].size, 979);
    EXPECT_EQ(+pci.records[0].pts, -1);
    EXPECT_EQ(+pci.records[0].payload_position, 14 + 7 + 979);
    EXPECT_EQ(dsi.records.size(), 2u);
    EXPECT_EQ(out.data.size(), 2 * video.size());
}

// Pull delivery hands each navigation record to the consumer as its own
// record before the next packet is read.
TEST(DemuxPs, PullDeliveryOfNavigationData) {
    bytes video = filler(600, 9);
    bytes stream = nav_pack();
    append(stream, pack(pes(0xe0, video, {.pts = 90})));
    std::vector<stream_spec> streams = {{STREAM_KIND_DVD_PCI, 0, 0xbf, 0, 0},
                                        {STREAM_KIND_DVD_DSI, 0, 0xbf, 1, 0},
                                        {STREAM_KIND_VIDEO, 0, 0xe0, 0, 2}};
    rig r(stream, SYSTEM_STREAM_PS, streams, [](mpgdmux_instance* inst) { inst->dvd_substreams = 1; });
    int32_t n = r.parser();
    memory_output pci(0), dsi(0), out(0);
    ASSERT_EQ(r.add(n, 0, pci), 0);
    ASSERT_EQ(r.add(n, 1, dsi), 0);
    ASSERT_EQ(r.add(n, 2, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    bytes all;
    std::vector<bytes> pieces;
    std::vector<packet_info> records = pull_all(out, all, &pieces);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(+records[0].size, 979);
    EXPECT_EQ(pieces[0][0], 0x10);
    EXPECT_EQ(+records[1].size, 1017);
    EXPECT_EQ(pieces[1][0], 0x20);
    EXPECT_EQ(pieces[2], video);
    EXPECT_EQ(+records[2].pts, 90 * 300);
}

// A bare PES stream reports each packet's start code as packet_position.
TEST(DemuxPs, BarePesStreamPositions) {
    bytes es = filler(300, 10);
    bytes stream = pes(0xc0, es, {.pts = 90});
    size_t second = stream.size();
    append(stream, pes(0xc0, es, {.pts = 180}));
    rig r(stream, SYSTEM_STREAM_PS, ps_streams(), [](mpgdmux_instance* inst) { inst->pes_only = 1; });
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 1, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(+out.records[0].packet_position, 0);
    EXPECT_EQ(+out.records[1].packet_position, int64_t(second));
}

// Video PES packets of unannounced length in a bare PES stream end at the
// next start code of their stream_id; at the end of the source the tail is
// delivered whole and no empty record follows. Copy limit and pull both.
TEST(DemuxPs, UnboundedVideoPesToTheEnd) {
    bytes first = filler(5000, 11), last = filler(2000, 12);
    bytes stream = pes_unbounded(0xe0, first, {.pts = 90});
    append(stream, pes_unbounded(0xe0, last, {.pts = 180}));
    const int32_t deliveries[] = {0x7fffffff, 1000, 0};
    for (int32_t delivery : deliveries) {
        SCOPED_TRACE(delivery);
        rig r(stream, SYSTEM_STREAM_PS, ps_streams(), [](mpgdmux_instance* inst) {
            inst->pes_only = 1;
            inst->unbounded_video_pes = 1;
        });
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
        bytes expected = first;
        append(expected, last);
        EXPECT_EQ(data, expected);
        for (const packet_info& rec : records) EXPECT_GT(+rec.size, 0);
        int with_pts = 0;
        for (const packet_info& rec : records) with_pts += rec.pts >= 0;
        EXPECT_EQ(with_pts, 2);
    }
}

// The end of the source: a PES packet that starts fewer than 260 bytes before
// the end is delivered, and one whose length runs past the end delivers the
// bytes that are there.
TEST(DemuxPs, PacketsAtTheEndOfTheSource) {
    bytes es = filler(1000, 13), tail = filler(40, 14);
    bytes stream = pack(pes(0xc0, es, {.pts = 90}));
    append(stream, pack(pes(0xc0, tail, {.pts = 180})));
    bytes cut = stream;
    bytes long_packet = pes(0xc0, filler(3000, 15), {.pts = 270});
    append(cut, bytes(long_packet.begin(), long_packet.begin() + 1000));
    const struct {
        const char* name;
        const bytes* source;
        size_t expected_bytes;
    } cases[] = {{"short last packet", &stream, es.size() + tail.size()},
                 {"last packet cut short", &cut, es.size() + tail.size() + 1000 - 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t delivery : {0x7fffffff, 0}) {
            rig r(*c.source, SYSTEM_STREAM_PS, ps_streams());
            int32_t n = r.parser();
            memory_output out(delivery);
            ASSERT_EQ(r.add(n, 1, out), 0);
            ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
            bytes data;
            if (delivery == 0) {
                pull_all(out, data);
            } else {
                push_all(r.inst, n);
                data = out.data;
            }
            EXPECT_EQ(data.size(), c.expected_bytes);
            EXPECT_EQ(bytes(data.begin(), data.begin() + 1000), es);
            EXPECT_EQ(mpegDemuxPush(r.inst, n), 2);
        }
    }
}

// A stream the catalogue lacks (first seen after the probe window) is said
// once, where its first PES packet begins; a PES packet of a selected stream
// cut by the end of the source is said with the pack that holds it.
TEST(DemuxPs, WarningsOfStreamsNotCataloguedAndACutPacket) {
    const bytes es = filler(300, 1);
    bytes stream = pack(pes(0xe0, es));
    const size_t unknown = stream.size() + pack_header_mpeg2().size();
    append(stream, pack(pes(0xc1, es)));    // not in the catalogue
    append(stream, pack(pes(0xc0, es)));    // in the catalogue, not selected: no word
    append(stream, pack(pes(0xc1, es)));    // said once
    const size_t last = stream.size();
    append(stream, pack(pes(0xe0, es)));
    stream.resize(stream.size() - 100);     // its PES packet cut
    rig r(stream, SYSTEM_STREAM_PS, ps_streams());
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 0, out), 0);
    push_all(r.inst, n);
    EXPECT_EQ(out.data.size(), 2 * es.size() - 100);
    std::vector<std::string> said;
    for (const recorded_message& m : r.host.warnings) said.push_back(m.text);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Stream 0xC1: stream not in the catalogue at byte " + std::to_string(unknown),
                        "Stream 0xE0: PES packet cut by the end of the source at byte " + std::to_string(last),
                    }));
}

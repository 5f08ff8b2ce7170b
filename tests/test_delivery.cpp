// Packet delivery: copy and pull records, header bytes by stream kind, and
// the failures of the host's output slots.
#include "demux_rig.h"
#include "demux/delivery.h"

using namespace demux_test;

namespace {

std::vector<stream_spec> ts_streams(int32_t kind) { return {{kind, 0x44, 0xbd, 0, 0x81}}; }

bytes ts_source(const bytes& es, int64_t pts) {
    int cc = 0;
    return ts_packets(0x44, pes(0xbd, es, {.pts = pts}), cc);
}

bytes ps_source(const bytes& es, int packets) {
    bytes b;
    for (int i = 0; i < packets; ++i) {
        append(b, pack_header_mpeg2());
        append(b, pes(0xc0, es, {.pts = 90 * (i + 1)}));
    }
    return b;
}

std::vector<stream_spec> ps_audio() { return {{STREAM_KIND_MPEG_AUDIO, 0, 0xc0, 0, 4}}; }

}  // namespace

// Transport stream payload passes whole whatever its kind (substream_id is
// 0); AES3 and HDMV LPCM give their 4 header bytes and audio_payload_size.
TEST(Delivery, HeaderBytesInTransportStreams) {
    const struct {
        int32_t kind;
        uint8_t header_size;
        uint32_t flags;
    } cases[] = {{STREAM_KIND_AC3, 0, 0},
                 {STREAM_KIND_DVD_LPCM, 0, 0},
                 {STREAM_KIND_AES3, 4, PACKET_HEADER_BYTES},
                 {STREAM_KIND_HDMV_LPCM, 4, PACKET_HEADER_BYTES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        bytes es = filler(150, 1);
        bytes source = ts_source(es, 90);
        rig r(source, SYSTEM_STREAM_TS, ts_streams(c.kind));
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 0, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        ASSERT_EQ(out.records.size(), 1u);
        EXPECT_EQ(out.records[0].header_size, c.header_size);
        EXPECT_EQ(+out.records[0].flags, +c.flags);
        EXPECT_EQ(+out.records[0].size, 150 - c.header_size);
        // The first payload byte after the header bytes.
        const int64_t es_at = std::search(source.begin(), source.end(), es.begin(), es.end()) - source.begin();
        EXPECT_EQ(+out.records[0].payload_position, es_at + c.header_size);
        EXPECT_EQ(+out.records[0].audio_payload_size, c.header_size ? 150 - 4 : 0);
        EXPECT_EQ(out.records[0].data, nullptr);
        EXPECT_EQ(out.data, bytes(es.begin() + c.header_size, es.end()));
        for (int i = 0; i < c.header_size; ++i) EXPECT_EQ(out.records[0].header[i], es[size_t(i)]);
        for (int i = c.header_size; i < 32; ++i) EXPECT_EQ(out.records[0].header[i], 0);
    }
}

// A payload larger than the window, in pull delivery, gives several records;
// only the first has a time stamp; then the end record, again and again.
TEST(Delivery, PullRecordsOfALargePayload) {
    bytes es = filler(4000, 2);
    rig r(ps_source(es, 1), SYSTEM_STREAM_PS, ps_audio());
    int32_t n = r.parser(1000);
    memory_output out(0);
    ASSERT_EQ(r.add(n, 0, out), 0);
    EXPECT_EQ(out.bs.aux_message, &pull_packet);
    EXPECT_NE(out.bs.owner, nullptr);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    bytes data;
    std::vector<packet_info> records = pull_all(out, data);
    EXPECT_EQ(data, es);
    ASSERT_GT(records.size(), 3u);
    EXPECT_EQ(+records[0].pts, 90 * 300);
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(+records[i].pts, -1);
        EXPECT_EQ(+records[i].payload_position, +records[i - 1].payload_position + +records[i - 1].size);
    }
    for (int i = 0; i < 3; ++i) {
        packet_info end;
        std::memset(&end, 0xcc, sizeof end);
        ASSERT_EQ(out.pull(&end), 0);
        packet_info expected;
        std::memset(&expected, 0, sizeof expected);
        expected.end_of_stream = 1;
        EXPECT_EQ(std::memcmp(&end, &expected, sizeof end), 0);
    }
    EXPECT_TRUE(out.records.empty());
}

TEST(Delivery, PullWithAWrongSizeChangesNothing) {
    bytes es = filler(500, 3);
    rig r(ps_source(es, 2), SYSTEM_STREAM_PS, ps_audio());
    int32_t n = r.parser();
    memory_output out(0);
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    packet_info rec;
    EXPECT_EQ(out.pull(&rec, 77), -1);
    EXPECT_EQ(out.bs.aux_message(&out.bs, 0, 0x1234, &rec, 78), -1);
    bytes data;
    pull_all(out, data);
    bytes both = es;
    append(both, es);
    EXPECT_EQ(data, both);
}

// put_bytes that takes one byte less: the push fails with the message, and
// every later push fails at once until a seek.
TEST(Delivery, ShortPutBytesFailsTheParserUntilASeek) {
    bytes es = filler(500, 4);
    rig r(ps_source(es, 3), SYSTEM_STREAM_PS, ps_audio());
    int32_t n = r.parser();
    memory_output out;
    out.put_short_by = 1;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), -1);
    ASSERT_EQ(r.host.errors.size(), 1u);
    EXPECT_EQ(r.host.errors[0].text, "Unable to copy 500 bytes to stream bufstream");
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 1);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 1);
    EXPECT_EQ(r.host.errors.size(), 1u);
    out.put_short_by = 0;
    out.data.clear();
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_EQ(out.data.size(), 3 * es.size());
}

// aux_message failing: the push fails without a message, the payload already
// written stays written, and the next push goes on with the next packet.
TEST(Delivery, AuxMessageFailure) {
    bytes es = filler(500, 5);
    rig r(ps_source(es, 2), SYSTEM_STREAM_PS, ps_audio());
    int32_t n = r.parser();
    memory_output out;
    out.aux_result = 1;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), -1);
    EXPECT_TRUE(r.host.errors.empty());
    EXPECT_EQ(out.data, es);
    out.aux_result = 0;
    EXPECT_GT(mpegDemuxPush(r.inst, n), 0);
    EXPECT_EQ(out.data.size(), 2 * es.size());
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(+out.records[1].pts, 180 * 300);
}

// A stream whose output was removed receives nothing; the parser goes on
// with the other stream, and the payload is not searched for start codes.
TEST(Delivery, RemovedOutputIsPassedOver) {
    bytes audio = filler(300, 6);
    bytes video = {0, 0, 1, 0xc0, 0x00, 0x10, 0x80, 0x00, 0x00};  // a fake header in the payload
    append(video, filler(200, 7));
    bytes stream;
    append(stream, pack_header_mpeg2());
    append(stream, pes(0xe0, video, {.pts = 90}));
    append(stream, pack_header_mpeg2());
    append(stream, pes(0xc0, audio, {.pts = 90}));
    std::vector<stream_spec> streams = {{STREAM_KIND_VIDEO, 0, 0xe0, 0, 2}, {STREAM_KIND_MPEG_AUDIO, 0, 0xc0, 0, 4}};
    rig r(stream, SYSTEM_STREAM_PS, streams);
    int32_t n = r.parser();
    memory_output ov, oa;
    ASSERT_EQ(r.add(n, 0, ov), 0);
    ASSERT_EQ(r.add(n, 1, oa), 0);
    mpgdmux_stream_settings ss{0, 0, nullptr};
    ASSERT_EQ(mpegDemuxRemoveStream(r.inst, n, &ss), 0);
    ASSERT_EQ(r.add(n, 0, ov), 0);  // selected again ...
    ASSERT_EQ(mpegDemuxRemoveStream(r.inst, n, &ss), 0);
    // ... and selected with a null output: routed, but nothing to deliver to.
    EXPECT_EQ(mpegDemuxAddStream(r.inst, n, &ss), 1);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    push_all(r.inst, n);
    EXPECT_TRUE(ov.data.empty());
    EXPECT_EQ(oa.data, audio);
    ASSERT_EQ(oa.records.size(), 1u);
}

// The same two failures on a transport packet that continues its PES packet
// (the packets most of a stream is made of, delivered in place): the refused
// payload is not passed over, and after a seek everything comes again; a
// failing aux_message leaves the written payload written and the next push
// goes on with the next packet.
TEST(Delivery, FailuresOnAContinuationPacket) {
    bytes es = filler(600, 6);  // one PES packet over four transport packets
    {
        rig r(ts_source(es, 90), SYSTEM_STREAM_TS, ts_streams(STREAM_KIND_AC3));
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 0, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        ASSERT_GT(mpegDemuxPush(r.inst, n), 0);  // the packet with the PES header
        ASSERT_EQ(out.records.size(), 1u);
        out.put_short_by = 1;
        EXPECT_EQ(mpegDemuxPush(r.inst, n), -1);
        ASSERT_EQ(r.host.errors.size(), 1u);
        EXPECT_EQ(r.host.errors[0].text, "Unable to copy 184 bytes to stream bufstream");
        EXPECT_EQ(mpegDemuxPush(r.inst, n), 1);
        EXPECT_EQ(out.records.size(), 1u);
        out.put_short_by = 0;
        out.data.clear();
        out.records.clear();
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        EXPECT_EQ(out.data, es);
        EXPECT_EQ(r.host.errors.size(), 1u);
    }
    {
        rig r(ts_source(es, 90), SYSTEM_STREAM_TS, ts_streams(STREAM_KIND_AC3));
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 0, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        ASSERT_GT(mpegDemuxPush(r.inst, n), 0);
        size_t first = out.data.size();
        out.aux_result = 1;
        EXPECT_EQ(mpegDemuxPush(r.inst, n), -1);
        EXPECT_TRUE(r.host.errors.empty());
        EXPECT_EQ(out.data.size(), first + 184);
        out.aux_result = 0;
        EXPECT_GT(mpegDemuxPush(r.inst, n), 0);
        EXPECT_EQ(out.data.size(), first + 2 * 184);
        push_all(r.inst, n);
        EXPECT_EQ(out.data, es);
        ASSERT_EQ(out.records.size(), 4u);
        EXPECT_EQ(int64_t(out.records[2].packet_position), 2 * 188);  // the record after the failed one
        EXPECT_EQ(int64_t(out.records[2].payload_position), 2 * 188 + 4);
        EXPECT_EQ(int64_t(out.records[2].pts), -1);
    }
}

// With PARSER_PES_STARTS the first record of each PES packet is marked, with
// its header's DTS as pts_minus_dts; without it the records are as ever. Each
// packet here spans several records (transport packets, a small window).
TEST(Delivery, PesStartsAndDecodingTimesOnRequest) {
    const bytes first = filler(1400, 4), second = filler(300, 5), third = filler(250, 6);
    // PTS and DTS; PTS only; no time stamp; a PTS just past the 33-bit wrap with its DTS before it
    const bytes packets[] = {pes(0xe0, first, {.pts = 9000, .dts = 5400}), pes(0xe0, second, {.pts = 7200}),
                             pes(0xe0, third), pes(0xe0, first, {.pts = 10, .dts = (int64_t(1) << 33) - 3590})};
    int cc = 0;
    bytes ts, ps;
    for (const bytes& p : packets) {
        append(ts, ts_packets(0x44, p, cc));
        append(ps, pack_header_mpeg2());
        append(ps, p);
    }
    const struct {
        const char* name;
        int32_t kind;
        const bytes& source;
        std::vector<stream_spec> streams;
    } sources[] = {{"ts", SYSTEM_STREAM_TS, ts, {{STREAM_KIND_VIDEO, 0x44, 0xe0, 0, 2}}},
                   {"ps", SYSTEM_STREAM_PS, ps, {{STREAM_KIND_VIDEO, 0, 0xe0, 0, 2}}}};
    for (const auto& c : sources) {
        for (bool pull : {false, true}) {
            for (uint32_t flags : {0u, PARSER_PES_STARTS}) {
                SCOPED_TRACE(std::string(c.name) + (pull ? " pull" : " copy") + (flags ? " marked" : ""));
                rig r(c.source, c.kind, c.streams);
                mpgdmux_parser_settings settings;
                std::memset(&settings, 0, sizeof settings);
                settings.buffer_size = 1024;
                settings.flags = flags;
                int32_t n = mpegDemuxNewParser(r.inst, &settings);
                memory_output out(pull ? 0 : 0x7fffffff);
                ASSERT_EQ(r.add(n, 0, out), 0);
                ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
                bytes data;
                std::vector<packet_info> records = pull ? pull_all(out, data) : (push_all(r.inst, n), out.records);
                std::vector<std::pair<uint32_t, int32_t>> starts;
                for (const packet_info& record : records) {
                    // Copies: the packed fields are not aligned for a reference.
                    const uint32_t flags_of = record.flags;
                    const int32_t pts_minus_dts = record.pts_minus_dts;
                    if (flags_of) starts.emplace_back(flags_of, pts_minus_dts);
                    if (!(flags_of & PACKET_DTS)) {
                        EXPECT_EQ(pts_minus_dts, 0);
                    }
                }
                ASSERT_GE(records.size(), 4u);
                const std::vector<std::pair<uint32_t, int32_t>> marked = {
                    {PACKET_PES_START | PACKET_DTS, 3600 * 300}, {PACKET_PES_START, 0}, {PACKET_PES_START, 0},
                    {PACKET_PES_START | PACKET_DTS, 3600 * 300}};
                EXPECT_EQ(starts, flags ? marked : decltype(marked){});
            }
        }
    }
}

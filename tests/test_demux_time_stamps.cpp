// A record's pts is the time stamp of the PES header that starts its packet,
// or -1: never one left behind by a header that was not delivered (another
// DVD substream, an empty packet, a header cut by its transport packet or one
// that fails a check). Every container, in copy delivery (in the default
// window and in one smaller than a packet), pull delivery and stream mode.
#include "demux_rig.h"

using namespace demux_test;

namespace {

constexpr int VIDEO = 0x100;
constexpr int AUDIO = 0x101;

bytes pack(const bytes& packet) {
    bytes b = pack_header_mpeg2();
    append(b, packet);
    return b;
}

// A PES packet with its PES_header_data_length replaced.
bytes with_header_data_length(bytes pes_bytes, uint8_t length) {
    pes_bytes[8] = length;
    return pes_bytes;
}

// A private stream 2 packet (no PES header extension).
bytes private_stream_2(const bytes& payload) {
    bytes b = {0, 0, 1, 0xbf, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    append(b, payload);
    return b;
}

// The transport packets of one PES packet, one by one, counters from 0.
std::vector<bytes> packets_of(int pid, const bytes& pes_bytes, size_t first = 184) {
    std::vector<bytes> out;
    int cc = 0;
    for (size_t at = 0; at < pes_bytes.size(); cc = (cc + 1) & 15) {
        size_t n = std::min(at == 0 ? first : size_t(184), pes_bytes.size() - at);
        bytes part(pes_bytes.begin() + long(at), pes_bytes.begin() + long(at + n));
        out.push_back(ts_packet(pid, part, {.unit_start = at == 0, .counter = uint8_t(cc), .stuff_with_adaptation = true}));
        at += n;
    }
    return out;
}

struct stamp_case {
    const char* name;
    int32_t kind;
    bool dvd;
    std::vector<stream_spec> streams;  // all selected, output k for stream k
    bytes source;
    std::vector<std::vector<int64_t>> pts;  // per output, 90 kHz (-1: none)
    std::vector<size_t> sizes;              // bytes each output receives (all marked with k)
    std::vector<stream_key> stream_mode;    // empty: stream mode cannot route these streams
};

std::vector<stamp_case> cases() {
    std::vector<stamp_case> all;
    const stream_spec video_ps{STREAM_KIND_VIDEO, 0, 0xe0, 0, 2};
    {
        bytes ac3 = {0x80};
        append(ac3, marked(0, 203));  // 3 header bytes and 200 bytes of frames
        bytes lpcm = {0xa0};
        append(lpcm, filler(300, 1));
        all.push_back({"DVD substream not selected",
                       SYSTEM_STREAM_PS,
                       true,
                       {{STREAM_KIND_AC3, 0, 0xbd, 0x80, 0}},
                       concat({pack(pes(0xbd, ac3, {.pts = 3600})), pack(pes(0xbd, lpcm, {.pts = 7200})), pack(pes(0xbd, ac3))}),
                       {{3600, -1}},
                       {400},
                       {}});
    }
    all.push_back({"program stream: empty packet",
                   SYSTEM_STREAM_PS,
                   false,
                   {video_ps},
                   concat({pack(pes(0xe0, {}, {.pts = 3600})), pack(pes(0xe0, marked(0, 300)))}),
                   {{-1}},
                   {300},
                   {{0, 0xe0, 0}}});
    all.push_back({"program stream: header longer than its packet",
                   SYSTEM_STREAM_PS,
                   false,
                   {video_ps},
                   concat({pack(with_header_data_length(pes(0xe0, {}, {.pts = 3600}), 25)), pack(pes(0xe0, marked(0, 300)))}),
                   {{-1}},
                   {300},
                   {{0, 0xe0, 0}}});
    for (uint8_t length : {uint8_t(2), uint8_t(4)}) {
        // A PTS flag with a header too short for the PTS: corrupt, not delivered.
        all.push_back({length == 2 ? "program stream: PTS flag, header_data_length 2"
                                   : "program stream: PTS flag, header_data_length 4",
                       SYSTEM_STREAM_PS,
                       false,
                       {video_ps},
                       concat({pack(with_header_data_length(pes(0xe0, marked(0, 40), {.pts = 3600}), length)),
                               pack(pes(0xe0, marked(0, 300)))}),
                       {{-1}},
                       {300},
                       {{0, 0xe0, 0}}});
    }
    all.push_back({"program stream: PES packet of one payload byte",
                   SYSTEM_STREAM_PS,
                   false,
                   {video_ps},
                   concat({pack(pes(0xe0, marked(0, 1), {.pts = 3600})), pack(pes(0xe0, marked(0, 300)))}),
                   {{3600, -1}},
                   {301},
                   {{0, 0xe0, 0}}});
    all.push_back({"program stream: private stream 2 after an empty packet",
                   SYSTEM_STREAM_PS,
                   false,
                   {video_ps, {STREAM_KIND_OTHER, 0, 0xbf, 0, 0}},
                   concat({pack(pes(0xe0, {}, {.pts = 3600})), pack(private_stream_2(marked(1, 100)))}),
                   {{}, {-1}},
                   {0, 100},
                   {{0, 0xe0, 0}, {0, 0xbf, 0}}});
    all.push_back({"MPEG-1: packet whose header fills it",
                   SYSTEM_STREAM_MPEG1,
                   false,
                   {{STREAM_KIND_MPEG_AUDIO, 0, 0xc0, 0, 3}},
                   concat({pack_header_mpeg1(), pes(0xc0, {}, {.pts = 3600, .mpeg1 = true}), pack_header_mpeg1(),
                        pes(0xc0, marked(0, 200), {.mpeg1 = true})}),
                   {{-1}},
                   {200},
                   {{0, 0xc0, 0}}});

    const std::vector<stream_spec> ts_streams = {{STREAM_KIND_VIDEO, VIDEO, 0xe0, 0, 2},
                                                 {STREAM_KIND_MPEG_AUDIO, AUDIO, 0xc0, 0, 4}};
    const std::vector<stream_key> ts_keys = {{VIDEO, 0, 0}, {AUDIO, 0, 0}};
    // Audio whose PES packet goes on in its second transport packet, after
    // the video packet under test.
    const std::vector<bytes> a = packets_of(AUDIO, pes(0xc0, marked(1, 284), {.pts = 90}));
    {
        // 17 header bytes; the first packet ends after the PTS, 2 bytes short.
        std::vector<bytes> v = packets_of(VIDEO, pes(0xe0, marked(0, 300), {.pts = 7777, .stuffing = 3}), 15);
        all.push_back({"transport stream: PES header cut by its packet", SYSTEM_STREAM_TS, false, ts_streams,
                       concat({a[0], v[0], a[1], v[1], v[2]}), {{7777, -1}, {90, -1}}, {300, 284}, ts_keys});
    }
    {
        // The same with PTS 0, which the rest of the header brings like any other.
        std::vector<bytes> v = packets_of(VIDEO, pes(0xe0, marked(0, 300), {.pts = 0, .stuffing = 3}), 15);
        all.push_back({"transport stream: PES header with PTS 0 cut by its packet", SYSTEM_STREAM_TS, false, ts_streams,
                       concat({a[0], v[0], a[1], v[1], v[2]}), {{0, -1}, {90, -1}}, {300, 284}, ts_keys});
    }
    {
        // Two PIDs whose headers are both cut, the second before the first is
        // completed: the video packet that follows must not complete the audio
        // header (whose PTS, length and stream_id it would take); the video
        // PES packet whose header was replaced is lost, the audio one is whole.
        std::vector<bytes> v = packets_of(VIDEO, pes(0xe0, marked(0, 300), {.pts = 7777, .stuffing = 3}), 15);
        std::vector<bytes> cut_audio = packets_of(AUDIO, pes(0xc0, marked(1, 284), {.pts = 90, .stuffing = 3}), 15);
        all.push_back({"transport stream: cut PES headers of two PIDs interleaved", SYSTEM_STREAM_TS, false, ts_streams,
                       concat({v[0], cut_audio[0], v[1], cut_audio[1], cut_audio[2], v[2]}), {{}, {90, -1}}, {0, 284},
                       ts_keys});
    }
    for (size_t payload : {size_t(1), size_t(184 - 14)}) {
        // The shortest PES packets that carry payload: their byte is delivered with their PTS.
        bytes v = ts_packet(VIDEO, pes(0xe0, marked(0, payload), {.pts = 3600}),
                            {.unit_start = true, .stuff_with_adaptation = true});
        bytes w = ts_packet(VIDEO, pes(0xe0, marked(0, 60)), {.unit_start = true, .counter = 1, .stuff_with_adaptation = true});
        all.push_back({payload == 1 ? "transport stream: PES packet of one payload byte"
                                    : "transport stream: PES packet whose payload ends with its packet",
                       SYSTEM_STREAM_TS, false, ts_streams, concat({a[0], v, a[1], w}), {{3600, -1}, {90, -1}},
                       {payload + 60, 284}, ts_keys});
    }
    {
        // The header (5 + 5 + 170 bytes of stuffing after the start code) fills the packet.
        std::vector<bytes> v = packets_of(VIDEO, pes(0xe0, marked(0, 200), {.pts = 3600, .stuffing = 170}));
        all.push_back({"transport stream: PES header that fills its packet", SYSTEM_STREAM_TS, false, ts_streams,
                       concat({a[0], v[0], a[1], v[1], v[2]}), {{3600, -1}, {90, -1}}, {200, 284}, ts_keys});
    }
    {
        std::vector<bytes> empty = packets_of(VIDEO, pes(0xe0, {}, {.pts = 3600}));
        bytes second = ts_packet(VIDEO, pes(0xe0, marked(0, 100)), {.unit_start = true, .counter = 1, .stuff_with_adaptation = true});
        all.push_back({"transport stream: empty PES packet", SYSTEM_STREAM_TS, false, ts_streams,
                       concat({a[0], empty[0], second, a[1]}), {{-1}, {90, -1}}, {100, 284}, ts_keys});
    }
    {
        bytes corrupt = ts_packet(VIDEO, with_header_data_length(pes(0xe0, marked(0, 40), {.pts = 3600}), 2), {.unit_start = true, .stuff_with_adaptation = true});
        bytes v = ts_packet(VIDEO, pes(0xe0, marked(0, 60)), {.unit_start = true, .counter = 1, .stuff_with_adaptation = true});
        all.push_back({"transport stream: PTS flag, header_data_length 2", SYSTEM_STREAM_TS, false, ts_streams,
                       concat({a[0], corrupt, a[1], v}), {{-1}, {90, -1}}, {60, 284}, ts_keys});
    }
    all.push_back({"PVA: empty PES packet before another in one audio packet",
                   SYSTEM_STREAM_PVA,
                   false,
                   {{STREAM_KIND_MPEG_AUDIO, 2, 0xc0, 0, 3}},
                   pva_packet(2, concat({pes(0xc0, {}, {.pts = 3600}), pes(0xc0, marked(0, 100))}), {.counter = 1, .flags = 0x10}),
                   {{-1}},
                   {100},
                   {{2, 0, 0}}});
    return all;
}

receipt expected_of(const stamp_case& c) {
    receipt want(c.streams.size());
    for (size_t k = 0; k < want.size(); ++k) {
        want[k].data = marked(k, c.sizes[k]);
        for (int64_t t : c.pts[k]) want[k].pts.push_back(t < 0 ? -1 : t * 300);
    }
    return want;
}

// stamps_only: a packet cut by the end of the bytes fed comes in more records
// than it would whole; then only the records with a time stamp are compared.
void expect_receipt(const receipt& got, const receipt& want, bool stamps_only = false) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("output " + std::to_string(k));
        if (stamps_only)
            EXPECT_EQ(stamped(got[k].pts), stamped(want[k].pts));
        else
            EXPECT_EQ(got[k].pts, want[k].pts);
        EXPECT_EQ(got[k].data, want[k].data);
    }
}

}  // namespace

TEST(DemuxTimeStamps, NoRecordCarriesAHeaderItDoesNotStart) {
    for (const stamp_case& c : cases()) {
        SCOPED_TRACE(c.name);
        const receipt want = expected_of(c);
        auto dvd = [&](mpgdmux_instance* inst) { inst->dvd_substreams = c.dvd ? 1 : 0; };
        every_way(c.source, c.kind, c.streams, dvd, c.stream_mode,
                  [&](const receipt& got, bool whole) { expect_receipt(got, want, !whole); });
    }
}

// Stream mode through the public exports: arguments and messages, the feeding
// protocol, the drain, and sessions one after another.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "support/stream_builders.h"
#include "support/test_host.h"

namespace {

using strings = std::vector<std::string>;

bytes counting(size_t n, uint8_t seed) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);  // never 00 00 01
    for (size_t i = 0; i < n; ++i)
        if (b[i] < 2) b[i] = 0x55;
    return b;
}

// --- a session ----------------------------------------------------------------

struct session {
    test_host host;
    mpgdmux_instance* inst = nullptr;
    memory_input in;

    session() { inst = host.create(host.system_files()); }
    ~session() {
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }
    int32_t init(int32_t type) {
        mpgdmux_sm_init_settings s{};
        s.system_stream_type = type;
        s.input = in.get();
        return mpegDemuxStreamModeInit(inst, &s);
    }
    int32_t add(memory_output& out, int32_t pid, int32_t stream_id = 0, int32_t substream_id = 0) {
        mpgdmux_sm_stream_settings s{};
        s.pid = pid;
        s.stream_id = stream_id;
        s.substream_id = substream_id;
        s.output = out.get();
        return mpegDemuxStreamModeAddStream(inst, &s);
    }
};

// --- arguments and messages -----------------------------------------------------

TEST(StreamMode, NullInstance) {
    mpgdmux_sm_init_settings init{};
    mpgdmux_sm_stream_settings stream{};
    EXPECT_EQ(mpegDemuxStreamModeInit(nullptr, &init), 1);
    EXPECT_EQ(mpegDemuxStreamModeAddStream(nullptr, &stream), 1);
    EXPECT_EQ(mpegDemuxStreamModeDone(nullptr, 0), 1);
}

TEST(StreamMode, InitMessages) {
    struct init_case {
        const char* what;
        bool null_settings;
        bool null_input;
        int32_t type;
        const char* message;
        int32_t streaming_after;  // the flag is set from the step that replaces the input's slot on
    };
    const init_case cases[] = {
        {"null settings", true, false, -1, "Invalid mpgdmux_sm_init_settings paramater", 0},
        {"null input", false, true, -1, "Invalid input bufstream parameter", 0},
        {"kind 7", false, false, 7, "Invalid system_stream_type setting (7)", 1},
        {"kind 5", false, false, 5, "Invalid system_stream_type setting (5)", 1},
    };
    for (const init_case& c : cases) {
        session s;
        mpgdmux_sm_init_settings init{};
        init.system_stream_type = c.type;
        init.input = c.null_input ? nullptr : s.in.get();
        EXPECT_EQ(mpegDemuxStreamModeInit(s.inst, c.null_settings ? nullptr : &init), 1) << c.what;
        EXPECT_EQ(s.host.error_texts(), strings{c.message}) << c.what;
        // The file-mode getters tell whether stream mode is on.
        s.host.errors.clear();
        file_info_struct fi{};
        EXPECT_EQ(mpegDemuxGetFileInfo(s.inst, &fi), 1);
        EXPECT_EQ(s.host.error_texts(),
                  strings{c.streaming_after ? "Not allowed in streaming mode" : "A file is not open"})
            << c.what;
        // A failed init is ended by done, which then reports nothing.
        s.host.errors.clear();
        EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 0), 0) << c.what;
        EXPECT_TRUE(s.host.errors.empty()) << c.what;
        EXPECT_EQ(mpegDemuxGetFileInfo(s.inst, &fi), 1);
        EXPECT_EQ(s.host.error_texts(), strings{"A file is not open"}) << c.what;
    }
}

TEST(StreamMode, InitReplacesTheInputsMessageSlot) {
    session s;
    ASSERT_EQ(s.init(SYSTEM_STREAM_TS), 0);
    EXPECT_NE(s.in.bs.aux_message, nullptr);
    EXPECT_EQ(s.in.bs.owner, static_cast<void*>(s.inst));
    // Identifiers other than AUX_PACKET_INFO are answered 0 and change nothing.
    EXPECT_EQ(s.in.bs.aux_message(s.in.get(), 0, 0x1234, nullptr, 0), 0);
    EXPECT_TRUE(s.host.errors.empty());
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 0), 0);
    // The slot stays replaced after done; announcements then fail.
    EXPECT_EQ(s.in.feed(bytes(200, 0x47)), -1);
}

TEST(StreamMode, AddStreamMessages) {
    struct add_case {
        const char* what;
        int32_t pid, stream_id, substream_id;
        int32_t delivery;  // query_delivery answer
        bool null_output;
        const char* message;
    };
    const add_case cases[] = {
        {"null output", 0x100, 0, 0, 1, true, "Invalid output bufstream parameter"},
        {"pid 8192", 8192, 0, 0, 1, false, "Invalid pid 8192 in mpgdmux_sm_stream_settings (0 to 8191)"},
        {"pid -1", -1, 0, 0, 1, false, "Invalid pid -1 in mpgdmux_sm_stream_settings (0 to 8191)"},
        {"stream_id 256", 0, 256, 0, 1, false, "Invalid stream_id 256 in mpgdmux_sm_stream_settings (0 to 255)"},
        {"substream_id 256", 0, 0xbd, 256, 1, false,
         "Invalid substream_id 256 in mpgdmux_sm_stream_settings (0 to 255)"},
        {"substream_id -5", 0, 0xe0, -5, 1, false,
         "Invalid substream_id -5 in mpgdmux_sm_stream_settings (0 to 255)"},
        {"pull delivery", 0x100, 0, 0, 0, false,
         "Pull delivery is not available in streaming mode: query_delivery returned 0"},
    };
    for (const add_case& c : cases) {
        session s;
        memory_output out(c.delivery);
        mpgdmux_sm_stream_settings ss{};
        ss.pid = c.pid;
        ss.stream_id = c.stream_id;
        ss.substream_id = c.substream_id;
        ss.output = c.null_output ? nullptr : out.get();
        EXPECT_EQ(mpegDemuxStreamModeAddStream(s.inst, &ss), 1) << c.what;
        EXPECT_EQ(s.host.error_texts(), strings{c.message}) << c.what;
        // A pull-delivery output keeps its own slot: nothing was attached.
        EXPECT_EQ(out.bs.owner, nullptr) << c.what;
    }
    session s;
    EXPECT_EQ(mpegDemuxStreamModeAddStream(s.inst, nullptr), 1);
    EXPECT_EQ(s.host.error_texts(), strings{"Invalid mpgdmux_sm_stream_settings paramater"});
}

TEST(StreamMode, TheSixtyFifthStreamIsRefused) {
    session s;
    std::vector<memory_output> outs(65);
    for (int32_t k = 0; k < 64; ++k) ASSERT_EQ(s.add(outs[size_t(k)], 0x100 + k), 0) << k;
    EXPECT_TRUE(s.host.errors.empty());
    EXPECT_EQ(s.add(outs[64], 0x200), 1);
    EXPECT_EQ(s.host.error_texts(), strings{"Maximum number of streams have already been added"});
    // Each output was asked once for its delivery mode.
    EXPECT_EQ(outs[0].queries, 1);
    EXPECT_EQ(outs[64].queries, 0);
}

// --- feeding ----------------------------------------------------------------------

// Three PES packets of PID 0x100 interleaved with packets of PID 0x101.
struct ts_sample {
    bytes stream;
    bytes payload_a, payload_b;
    ts_sample() {
        int32_t cc_a = 0, cc_b = 0;
        for (int i = 0; i < 3; ++i) {
            bytes a = counting(300 + size_t(i) * 50, uint8_t(i * 3 + 2));
            bytes b = counting(100, uint8_t(i * 5 + 9));
            payload_a.insert(payload_a.end(), a.begin(), a.end());
            payload_b.insert(payload_b.end(), b.begin(), b.end());
            bytes ta = ts_packets(0x100, pes(0xe0, a, {.pts = 9000 * (i + 1)}), cc_a);
            bytes tb = ts_packets(0x101, pes(0xc0, b, {.pts = 9000 * (i + 1)}), cc_b);
            stream.insert(stream.end(), ta.begin(), ta.end());
            stream.insert(stream.end(), tb.begin(), tb.end());
        }
    }
};

TEST(StreamMode, TransportStreamInPiecesOfOneHundredBytes) {
    ts_sample t;
    session s;
    memory_output a, b;
    ASSERT_EQ(s.add(a, 0x100), 0);
    ASSERT_EQ(s.init(-1), 0);
    ASSERT_EQ(s.add(b, 0x101), 0);  // added after init: counts for the bytes that follow
    for (size_t at = 0; at < t.stream.size(); at += 100) {
        size_t n = std::min<size_t>(100, t.stream.size() - at);
        ASSERT_EQ(s.in.feed(t.stream.data() + at, n), 0) << at;
        if (at == 0) {
            EXPECT_TRUE(a.data.empty());  // fewer bytes than one packet
            EXPECT_EQ(s.in.consumed, 0);
        }
    }
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 0), 0);
    EXPECT_EQ(a.data, t.payload_a);
    EXPECT_EQ(b.data, t.payload_b);
    // The first record of each PES packet carries its time stamp; positions are
    // counted from the first byte fed.
    ASSERT_FALSE(a.records.empty());
    EXPECT_EQ(int64_t(a.records[0].pts), 9000 * 300);
    EXPECT_EQ(int64_t(a.records[0].packet_position), 0);
    EXPECT_EQ(int64_t(a.records[0].payload_position), 4 + 14);  // header and the 14-byte PES header
    EXPECT_EQ(s.in.consumed + int64_t(s.in.held.size()), int64_t(t.stream.size()));
    EXPECT_TRUE(s.host.errors.empty());
}

// The payload is written straight from the input's own buffer: no input byte
// is copied on the way.
struct pointer_checking_output {
    bufstream bs{};
    const memory_input* in = nullptr;
    int32_t outside = 0;
    int32_t calls = 0;
    static int32_t put(bufstream* b, const uint8_t* data, int32_t n) {
        auto* self = reinterpret_cast<pointer_checking_output*>(b);
        const uint8_t* from = self->in->held.data();
        ++self->calls;
        if (data < from || data + n > from + self->in->held.size()) ++self->outside;
        return n;
    }
    static int32_t query(bufstream*) { return 1; }
    static int32_t aux(bufstream*, int32_t, int32_t, void*, int32_t) { return 0; }
};

TEST(StreamMode, PayloadComesStraightFromTheInput) {
    ts_sample t;
    session s;
    pointer_checking_output out;
    out.in = &s.in;
    out.bs.put_bytes = pointer_checking_output::put;
    out.bs.query_delivery = pointer_checking_output::query;
    out.bs.aux_message = pointer_checking_output::aux;
    mpgdmux_sm_stream_settings ss{};
    ss.pid = 0x100;
    ss.output = &out.bs;
    ASSERT_EQ(mpegDemuxStreamModeAddStream(s.inst, &ss), 0);
    ASSERT_EQ(s.init(-1), 0);
    for (size_t at = 0; at < t.stream.size(); at += 150)
        ASSERT_EQ(s.in.feed(t.stream.data() + at, std::min<size_t>(150, t.stream.size() - at)), 0);
    EXPECT_GT(out.calls, 3);
    EXPECT_EQ(out.outside, 0);
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 1), 0);
}

// A size-0 announcement runs the loop over what was announced before: here the
// bytes a failed peek left.
TEST(StreamMode, SizeZeroAnnouncementRunsTheLoop) {
    ts_sample t;
    session s;
    memory_output a;
    ASSERT_EQ(s.add(a, 0x100), 0);
    ASSERT_EQ(s.init(SYSTEM_STREAM_TS), 0);
    s.in.peek_fails = 2;  // the announced count, then what avail_bytes gives
    EXPECT_EQ(s.in.feed(t.stream.data(), 188 * 3), -1);
    EXPECT_TRUE(a.data.empty());
    EXPECT_EQ(s.in.consumed, 0);
    EXPECT_EQ(s.in.feed(nullptr, 0), 0);
    EXPECT_FALSE(a.data.empty());
    EXPECT_GE(s.in.consumed, 188);
    EXPECT_TRUE(s.host.errors.empty());
}

// peek_bytes of the announced count failing falls back on avail_bytes.
TEST(StreamMode, PeekFallsBackOnTheBytesHeld) {
    ts_sample t;
    session s;
    memory_output a;
    ASSERT_EQ(s.add(a, 0x100), 0);
    ASSERT_EQ(s.init(SYSTEM_STREAM_TS), 0);
    s.in.peek_fails = 1;
    EXPECT_EQ(s.in.feed(t.stream.data(), 188 * 3), 0);
    EXPECT_FALSE(a.data.empty());
    // An input that holds nothing any more: the pass fails.
    session e;
    memory_output o;
    ASSERT_EQ(e.add(o, 0x100), 0);
    ASSERT_EQ(e.init(SYSTEM_STREAM_TS), 0);
    packet_info announce{};
    announce.size = 400;  // announced, but never added
    EXPECT_EQ(e.in.bs.aux_message(e.in.get(), 0, AUX_PACKET_INFO, &announce, int32_t(sizeof announce)), -1);
}

// A put_bytes that takes less than offered fails the pass, and every later
// announcement at once, until done (which clears the flag before draining).
TEST(StreamMode, DeliveryFailureStopsTheSession) {
    ts_sample t;
    session s;
    memory_output a;
    a.put_short_by = 1;
    ASSERT_EQ(s.add(a, 0x100), 0);
    ASSERT_EQ(s.init(SYSTEM_STREAM_TS), 0);
    EXPECT_EQ(s.in.feed(t.stream.data(), 188 * 3), -1);
    ASSERT_EQ(s.host.errors.size(), 1u);
    EXPECT_EQ(s.host.errors[0].format, "Unable to copy %d bytes to stream bufstream");
    int32_t peeks = s.in.peek_calls;
    EXPECT_EQ(s.in.feed(t.stream.data() + 188 * 3, 188), -1);
    EXPECT_EQ(s.in.peek_calls, peeks);  // refused before looking at the input
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 1), 0);
}

// --- the drain ---------------------------------------------------------------------

TEST(StreamMode, DrainDeliversATransportPacketEndingTheInput) {
    ts_sample t;
    for (int32_t discard : {0, 1}) {
        session s;
        memory_output a;
        ASSERT_EQ(s.add(a, 0x100), 0);
        ASSERT_EQ(s.init(SYSTEM_STREAM_TS), 0);
        // Exactly the first PES packet's transport packets (2 packets).
        ASSERT_EQ(s.in.feed(t.stream.data(), 188 * 2), 0);
        EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, discard), 0);
        bytes first(t.payload_a.begin(), t.payload_a.begin() + 300);
        if (discard == 0) {
            EXPECT_EQ(a.data, first);
        } else {
            EXPECT_LE(a.data.size(), first.size());
        }
    }
}

// A program stream whose last packet is shorter than the longest PES header:
// only the drain can parse it.
TEST(StreamMode, DrainDeliversTheLastShortPackets) {
    bytes pack = {0x00, 0x00, 0x01, 0xba, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xc3, 0xf8};
    bytes big = counting(400, 3);
    bytes small = counting(20, 9);
    bytes plain = counting(12, 4);  // private stream 2: no PES header extension
    bytes stream = concat({pack, pes(0xe0, big, {.pts = 3600}), pack, pes(0xe0, small, {.pts = 7200}),
                        bytes{0, 0, 1, 0xbf, 0, uint8_t(plain.size())}, plain});
    for (int32_t discard : {0, 1}) {
        session s;
        memory_output video, priv;
        ASSERT_EQ(s.add(video, 0, 0xe0), 0);
        ASSERT_EQ(s.add(priv, 0, 0xbf), 0);
        ASSERT_EQ(s.init(-1), 0);
        ASSERT_EQ(s.in.feed(stream), 0);
        EXPECT_EQ(video.data, big) << "before done";
        EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, discard), 0);
        if (discard == 0) {
            EXPECT_EQ(video.data, concat({big, small}));
            EXPECT_EQ(priv.data, plain);
            ASSERT_EQ(video.records.size(), 2u);
            EXPECT_EQ(int64_t(video.records[1].pts), 7200 * 300);
        } else {
            EXPECT_EQ(video.data, big);
            EXPECT_TRUE(priv.data.empty());
        }
        EXPECT_TRUE(s.host.errors.empty());
    }
}

// An elementary stream's last bytes (fewer than the 32 the routine waits for).
TEST(StreamMode, DrainDeliversTheTailOfAnElementaryStream) {
    bytes es = {0x00, 0x00, 0x01, 0xb3};
    bytes body = counting(1000 + 17, 1);
    es.insert(es.end(), body.begin(), body.end());
    session s;
    memory_output o;
    ASSERT_EQ(s.add(o, 0), 0);
    ASSERT_EQ(s.init(-1), 0);
    for (size_t at = 0; at < es.size(); at += 50) ASSERT_EQ(s.in.feed(es.data() + at, std::min<size_t>(50, es.size() - at)), 0);
    EXPECT_LT(o.data.size(), es.size());
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 0), 0);
    EXPECT_EQ(o.data, es);
}

// --- sessions -------------------------------------------------------------------------

// A second init after done starts clean: the streams, routes and byte count of
// the first session are gone; a stream added before the second init counts.
TEST(StreamMode, SecondSessionStartsClean) {
    ts_sample t;
    session s;
    memory_output first, second;
    ASSERT_EQ(s.add(first, 0x100), 0);
    ASSERT_EQ(s.init(SYSTEM_STREAM_TS), 0);
    ASSERT_EQ(s.in.feed(t.stream.data(), 100), 0);  // announced, never used
    ASSERT_EQ(mpegDemuxStreamModeDone(s.inst, 1), 0);
    s.in.held.clear();

    ASSERT_EQ(s.add(second, 0x101), 0);
    ASSERT_EQ(s.init(-1), 0);
    ASSERT_EQ(s.in.feed(t.stream), 0);
    ASSERT_EQ(mpegDemuxStreamModeDone(s.inst, 0), 0);
    EXPECT_TRUE(first.data.empty());
    EXPECT_EQ(second.data, t.payload_b);
    // Positions count from the second session's first byte.
    ASSERT_FALSE(second.records.empty());
    EXPECT_EQ(int64_t(second.records[0].packet_position), 188 * 2);
    // 64 streams fit again.
    std::vector<memory_output> outs(64);
    for (int32_t k = 0; k < 64; ++k) ASSERT_EQ(s.add(outs[size_t(k)], 0x200 + k), 0) << k;
    EXPECT_TRUE(s.host.errors.empty());
}

// With a file open, done closes it; stream mode cannot start over an open
// file, whose catalogue its outputs would overwrite.
TEST(StreamMode, AnOpenFile) {
    test_host host;
    ts_sample t;
    host.files["x.ts"] = t.stream;
    mpgdmux_instance* inst = host.create(host.host_files(int64_t(t.stream.size())));
    ASSERT_EQ(mpegDemuxOpen(inst, 0, "x.ts"), 0);
    memory_input in;
    memory_output o;
    mpgdmux_sm_init_settings init{};
    init.system_stream_type = -1;
    init.input = in.get();
    mpgdmux_sm_stream_settings ss{};
    ss.pid = 0x100;
    ss.output = o.get();
    EXPECT_EQ(mpegDemuxStreamModeAddStream(inst, &ss), 1);
    EXPECT_EQ(mpegDemuxStreamModeInit(inst, &init), 1);
    EXPECT_EQ(host.error_texts(), (strings{"A file is already open", "A file is already open"}));
    EXPECT_EQ(in.bs.aux_message, nullptr);  // the input was not taken over
    file_info_struct fi{};
    EXPECT_EQ(mpegDemuxGetFileInfo(inst, &fi), 0);
    EXPECT_EQ(fi.system_stream_type, SYSTEM_STREAM_TS);

    host.errors.clear();
    EXPECT_EQ(mpegDemuxStreamModeDone(inst, 0), 0);
    EXPECT_EQ(host.closes, host.opens);
    EXPECT_EQ(mpegDemuxGetFileInfo(inst, &fi), 1);
    EXPECT_EQ(host.error_texts(), strings{"A file is not open"});
    EXPECT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);  // idle now
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(StreamMode, DoneOutsideStreamModeReturnsZero) {
    session s;
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 0), 0);
    EXPECT_EQ(mpegDemuxStreamModeDone(s.inst, 1), 0);
    EXPECT_TRUE(s.host.errors.empty());
}

// mpegDemuxFree in stream mode ends it without draining.
TEST(StreamMode, FreeEndsStreamModeWithoutDraining) {
    bytes es = {0x00, 0x00, 0x01, 0xb3};
    bytes body = counting(20, 1);
    es.insert(es.end(), body.begin(), body.end());
    test_host host;
    memory_output o;
    {
        mpgdmux_instance* inst = host.create(host.system_files());
        memory_input in;
        mpgdmux_sm_stream_settings ss{};
        ss.output = o.get();
        ASSERT_EQ(mpegDemuxStreamModeAddStream(inst, &ss), 0);
        mpgdmux_sm_init_settings init{};
        init.system_stream_type = -1;
        init.input = in.get();
        ASSERT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);
        ASSERT_EQ(in.feed(es), 0);
        mpegDemuxFree(inst);
    }
    EXPECT_TRUE(o.data.empty());
    EXPECT_EQ(host.live_blocks(), 0u);
}

// mpegDemuxClose in stream mode drains and leaves the instance idle.
TEST(StreamMode, CloseDrainsAndEndsStreamMode) {
    bytes es = {0x00, 0x00, 0x01, 0xb3};
    bytes body = counting(20, 1);
    es.insert(es.end(), body.begin(), body.end());
    session s;
    memory_output o;
    ASSERT_EQ(s.add(o, 0), 0);
    ASSERT_EQ(s.init(-1), 0);
    ASSERT_EQ(s.in.feed(es), 0);
    mpegDemuxClose(s.inst);
    EXPECT_EQ(o.data, es);
    // Idle again: a new session can start.
    EXPECT_EQ(s.init(-1), 0);
    EXPECT_TRUE(s.host.errors.empty());
}

// In stream mode the file-mode exports refuse; FreeParser returns silently.
TEST(StreamMode, FileModeExportsRefuse) {
    session s;
    ASSERT_EQ(s.init(-1), 0);
    const char* name = "x.ts";
    const uint16_t wide[] = {'x', 0};
    file_info_struct fi{};
    program_info_struct pi{};
    stream_info_struct si{};
    mpgdmux_parser_settings ps{};
    mpgdmux_stream_settings ss{};
    const std::string refused = "Not allowed in streaming mode";
    struct call {
        const char* what;
        int32_t result;
        int32_t expected;
    };
    const call calls[] = {
        {"Open", mpegDemuxOpen(s.inst, 0, name), 1},
        {"OpenW", mpegDemuxOpenW(s.inst, 0, wide), 1},
        {"GetFileInfo", mpegDemuxGetFileInfo(s.inst, &fi), 1},
        {"GetProgramInfo", mpegDemuxGetProgramInfo(s.inst, &pi, 0), 1},
        {"GetStreamInfo", mpegDemuxGetStreamInfo(s.inst, &si, 0, 0), 1},
        {"NewParser", mpegDemuxNewParser(s.inst, &ps), 0},
        {"AddStream", mpegDemuxAddStream(s.inst, 1, &ss), 1},
        {"RemoveStream", mpegDemuxRemoveStream(s.inst, 1, &ss), 1},
        {"Seek", mpegDemuxSeek(s.inst, 1, 0), 1},
        {"Push", mpegDemuxPush(s.inst, 1), 1},
        {"SleepParser", mpegDemuxSleepParser(s.inst, 1), 1},
        {"WakeParser", mpegDemuxWakeParser(s.inst, 1), 1},
        {"UpdateFilesize", mpegDemuxUpdateFilesize(s.inst, 1, 10), 1},
        {"SetFirstSplitRead", mpegDemuxSetFirstSplitRead(s.inst, 1, nullptr), 1},
    };
    for (const call& c : calls) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(s.host.error_texts(), strings(std::size(calls), refused));
    s.host.errors.clear();
    mpegDemuxFreeParser(s.inst, 1);
    EXPECT_TRUE(s.host.errors.empty());
}

}  // namespace

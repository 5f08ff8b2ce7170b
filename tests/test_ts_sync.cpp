// The search for a lost transport sync byte, shared by the probe, the demux,
// the index build and stream mode: confirmed candidates first, the time stamp
// of 192-byte packets before its sync byte, and answers that do not depend on
// how many bytes were held when the search ran.
#include <algorithm>
#include <vector>

#include "core/ts_sync.h"
#include "demux_rig.h"

using namespace demux_test;

namespace {

struct sync_case {
    const char* what;
    int32_t extra;                  // ts_extra_bytes
    size_t size;                    // bytes of the run
    std::vector<size_t> sync_bytes;  // offsets that hold 0x47 (all else 0x00)
    bool ends_source;
    ts_sync_search::outcome result;
    int64_t at;
    int64_t limit = TS_NO_SEARCH_LIMIT;  // bytes looked at for the first candidate
};

const sync_case cases[] = {
    {"the first candidate, confirmed", 0, 600, {7, 195, 383}, true, ts_sync_search::found, 7},
    {"a stray 0x47 before a confirmed sync byte", 0, 600, {3, 10, 198, 386}, true, ts_sync_search::found, 10},
    {"nothing confirmed: the first candidate", 0, 600, {5, 100}, true, ts_sync_search::found, 5},
    {"a confirmed candidate more than a period on does not count", 0, 800, {5, 194, 382}, true,
     ts_sync_search::found, 5},
    {"at a sync byte of 192-byte packets", 4, 600, {0, 192, 384}, true, ts_sync_search::found, 0},
    {"a time stamp beginning with 0x47 before its sync byte", 4, 600, {0, 4, 192, 196, 384, 388}, true,
     ts_sync_search::found, 4},
    {"a time stamp byte that repeats a period on", 4, 600, {1, 4, 193, 196, 388}, true, ts_sync_search::found, 4},
    {"nothing confirmed in a 192-byte run: the time stamp comes first", 4, 150, {0, 4}, true, ts_sync_search::found,
     4},
    {"a candidate whose successor is not held yet", 0, 150, {20}, false, ts_sync_search::more, 20},
    {"the same at the end of the source", 0, 150, {20}, true, ts_sync_search::found, 20},
    {"no candidate, more to come", 0, 300, {}, false, ts_sync_search::more, 300},
    {"no candidate up to the end of the source", 0, 300, {}, true, ts_sync_search::none, 300},
    {"a candidate on the last time stamp byte moves to the sync byte", 4, 600, {3, 4, 195, 196, 387, 388}, true,
     ts_sync_search::found, 4},
    {"a first candidate just inside the limit", 0, 600, {99, 287, 475}, true, ts_sync_search::found, 99, 100},
    {"a first candidate at the limit is not looked at", 0, 600, {100, 288, 476}, true, ts_sync_search::more, 100,
     100},
};

}  // namespace

TEST(TsSyncSearch, TableOfRuns) {
    for (const sync_case& c : cases) {
        std::vector<uint8_t> run(c.size, 0);
        for (size_t k : c.sync_bytes) run.at(k) = 0x47;
        ts_bytes_in_memory source{run.data(), int64_t(run.size()), c.ends_source};
        ts_sync_search s = ts_search_sync(source, c.extra, c.limit);
        EXPECT_EQ(s.result, c.result) << c.what;
        EXPECT_EQ(s.at, c.at) << c.what;
    }
}

// A search resumed where the last one stopped for lack of bytes answers as
// one over all the bytes at once, wherever the bytes held ended.
TEST(TsSyncSearch, ResumedSearchesAgree) {
    std::vector<uint8_t> run(1200, 0x11);
    for (size_t k : {3, 50, 60, 248, 436, 624, 812}) run[k] = 0x47;  // 60 is confirmed, 3 and 50 are strays
    for (int32_t extra : {0, 4}) {
        ts_sync_search whole = ts_search_sync(ts_bytes_in_memory{run.data(), int64_t(run.size()), true}, extra,
                                              TS_NO_SEARCH_LIMIT);
        for (int64_t held = 1; held <= int64_t(run.size()); ++held) {
            int64_t from = 0;
            ts_sync_search s{ts_sync_search::more, 0};
            for (int64_t have = held; s.result == ts_sync_search::more; have = std::min<int64_t>(have + held, 1200)) {
                s = ts_search_sync(ts_bytes_in_memory{run.data() + from, have - from, have == 1200}, extra,
                                   TS_NO_SEARCH_LIMIT);
                from += s.at;
            }
            EXPECT_EQ(s.result, whole.result) << "extra " << extra << ", held " << held;
            EXPECT_EQ(from, whole.at) << "extra " << extra << ", held " << held;
        }
    }
}

// The packet period is confirmed by the bytes one and two periods on.
TEST(TsSyncSearch, ConfirmedPeriod) {
    auto period_of = [](std::vector<size_t> sync_bytes, size_t size, bool ends) {
        std::vector<uint8_t> run(size, 0);
        for (size_t k : sync_bytes) run[k] = 0x47;
        return ts_confirmed_period(ts_bytes_in_memory{run.data(), int64_t(run.size()), ends});
    };
    EXPECT_EQ(period_of({0, 188, 376}, 400, true), 188);
    EXPECT_EQ(period_of({0, 192, 384}, 400, true), 192);
    EXPECT_EQ(period_of({0, 188, 192, 384}, 400, true), 192);  // 188 is not confirmed twice
    EXPECT_EQ(period_of({0, 188}, 400, true), 0);
    EXPECT_EQ(period_of({0, 188}, 300, false), TS_BYTE_NOT_HELD);
    EXPECT_EQ(period_of({0, 188}, 300, true), 0);
}

// 192-byte packets every other of which carries an adaptation field of
// length 71 (0x47): a seek onto such a packet's sync byte sees 0x47 there and
// 4 bytes on. Only the first is confirmed a period on, whatever the time
// stamps hold, so each seek delivers its packet's PES start first. (Were the
// byte 4 on 0x47 in every packet, the two could not be told apart, and the
// later one would be taken: the time stamp comes first.)
TEST(TsSyncSearch, SeekOntoASyncByteFollowedBy0x47) {
    constexpr int AUDIO = 0x101;
    constexpr int PACKETS = 6;
    for (uint8_t stamp_first : {uint8_t(0x00), uint8_t(0x47)}) {
        SCOPED_TRACE(int(stamp_first));
        bytes stream, all;
        for (int k = 0; k < PACKETS; ++k) {
            const int adaptation = k % 2 == 0 ? 0x47 : 50;
            bytes payload = filler(size_t(184 - 1 - adaptation - 14), uint8_t(k));
            all.insert(all.end(), payload.begin(), payload.end());
            bytes packet = ts_packet(AUDIO, pes(0xc0, payload, {.pts = 3000 * (k + 1)}), {.unit_start = true, .counter = uint8_t(k), .adaptation_bytes = adaptation < 0 ? -1 : adaptation + 1, .stuff_with_adaptation = true});
            ASSERT_EQ(packet.size(), 188u);
            ASSERT_EQ(packet[4], adaptation);
            append(stream, {stamp_first, 0x12, 0x34, uint8_t(k)});
            append(stream, packet);
        }
        rig r(stream, SYSTEM_STREAM_TS, {{STREAM_KIND_MPEG_AUDIO, AUDIO, 0xc0, 0, 4}},
              [](mpgdmux_instance* inst) { inst->ts_extra_bytes = 4; });
        int32_t n = r.parser();
        memory_output out;
        ASSERT_EQ(r.add(n, 0, out), 0);
        ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
        push_all(r.inst, n);
        EXPECT_EQ(out.data, all);
        for (int k = 0; k < PACKETS - 1; ++k) {
            memory_output one;
            int32_t m = r.parser();
            ASSERT_EQ(r.add(m, 0, one), 0);
            ASSERT_EQ(mpegDemuxSeek(r.inst, m, 4 + 192 * k), 0);
            EXPECT_GT(mpegDemuxPush(r.inst, m), 2) << "packet " << k;
            ASSERT_FALSE(one.records.empty()) << "packet " << k;
            EXPECT_EQ(int64_t(one.records[0].packet_position), 4 + 192 * k);
            EXPECT_EQ(int64_t(one.records[0].pts), 3000 * (k + 1) * 300);
            mpegDemuxFreeParser(r.inst, m);
        }
    }
}

namespace {

struct step_case {
    const char* what;
    std::vector<size_t> sync_bytes;  // offsets that hold 0x47 (all else 0x00), from a packet's start
    bool in_step;
};

// 192-byte packets: a packet's start is in step when its sync byte lies 4 on,
// whatever its time code holds, unless the next packet confirms the start
// itself as a sync byte (a seek onto a sync byte whose byte 4 on is 0x47).
const step_case step_cases[] = {
    {"a time code that does not begin with 0x47", {4, 196}, true},
    {"a time code that begins with 0x47", {0, 4, 192, 196}, true},
    {"a packet cut short by 1 byte, its time code beginning with 0x47", {0, 4, 191, 195}, true},
    {"the same cut by 3 bytes", {0, 4, 189, 193}, true},
    {"the same, no time code beginning with 0x47", {4, 195}, true},
    {"the last packet of the source", {0, 4}, true},
    {"a seek onto a sync byte whose byte 4 on is 0x47", {0, 4, 192}, false},
    {"no sync byte 4 on", {0, 192}, false},
};

}  // namespace

TEST(TsInStep, DoesNotDependOnATimeCodesValue) {
    for (const step_case& c : step_cases) {
        SCOPED_TRACE(c.what);
        bytes b(400, 0);
        for (size_t at : c.sync_bytes) b[at] = 0x47;
        const bool last = c.sync_bytes.size() == 2 && c.sync_bytes[1] == 4;
        if (last) b.resize(192);
        EXPECT_EQ(ts_in_step(b.data(), int64_t(b.size()), 4), c.in_step);
    }
}

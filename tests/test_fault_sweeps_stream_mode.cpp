// Host faults in stream mode: every allocation of a session failing in turn,
// input that arrives in pieces of any size, and peeks that fail. The bytes each
// output receives never depend on how the input arrived, and nothing already
// fed is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

// Runs fixtures through stream mode and compares what each output received. routes_of opens a
// fixture in file mode to list its streams; run_stream_mode_session then feeds the same bytes to
// one output per route, and the tests match outputs by index, so route order ties a result to its
// stream. A session has to keep the order init, add streams, feed, done, free. Each session gets
// its own test_host, so allocation counts, live blocks and error messages belong to that session
// alone.
std::string fixture_path(const std::string& name) { return std::string(MPGDMUX_TEST_DATA) + "/" + name; }

// Stream mode: the fixture fed in chunks to outputs for every stream the
// file-mode catalogue lists (routed by PID for transport streams, else by
// stream id and substream id).
struct stream_mode_result {
    // Kept apart from failed so that the allocation sweep can tell a session that never got an
    // instance from one that broke later.
    bool created = false;
    bool failed = false;
    // One entry per route, in route order; stays empty when no instance was created.
    std::vector<bytes> data;
};

// A route fills either pid or the two ids and leaves the rest 0.
struct sm_route {
    int32_t pid, stream_id, substream_id;
};

// Uses a host of its own, so the file-mode allocations made here don't count towards the sweep. If
// the open fails the list comes back empty.
std::vector<sm_route> routes_of(const bytes& file) {
    test_host host;
    std::vector<sm_route> routes;
    mpgdmux_instance* inst = host.create(host.split(file));
    if (inst && mpegDemuxOpen(inst, 0, nullptr) == 0) {
        file_info_struct info;
        mpegDemuxGetFileInfo(inst, &info);
        for (int32_t p = 0; p < info.num_programs; ++p) {
            program_info_struct program;
            mpegDemuxGetProgramInfo(inst, &program, p);
            for (int32_t s = 0; s < program.num_streams; ++s) {
                stream_info_struct st;
                mpegDemuxGetStreamInfo(inst, &st, p, s);
                if (info.system_stream_type == SYSTEM_STREAM_TS)
                    routes.push_back({st.pid, 0, 0});
                else
                    routes.push_back({0, st.stream_id, st.substream_id});
            }
        }
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    return routes;
}

// Records failures instead of asserting, because the sweep provokes them on purpose. After a
// failure no more input is fed, but done and free still run so that the caller can check for
// leaked blocks. chunk must not be 0, or the feed loop would never advance.
stream_mode_result run_stream_mode_session(test_host& host, const bytes& file, const std::vector<sm_route>& routes,
                                           size_t chunk) {
    stream_mode_result r;
    mpgdmux_instance* inst = host.create(host.system_files());
    r.created = inst != nullptr;
    if (!inst) {
        r.failed = true;
        return r;
    }
    memory_input input;
    mpgdmux_sm_init_settings init;
    std::memset(&init, 0, sizeof init);
    init.system_stream_type = -1;
    init.input = input.get();
    if (mpegDemuxStreamModeInit(inst, &init) != 0) r.failed = true;
    // Held by pointer so that each memory_output keeps its address while the vector grows; the
    // library has already been given what get() returned.
    std::vector<std::unique_ptr<memory_output>> outs;
    for (const sm_route& route : routes) {
        outs.push_back(std::make_unique<memory_output>());
        mpgdmux_sm_stream_settings ss{route.pid, route.stream_id, route.substream_id, outs.back()->get()};
        if (mpegDemuxStreamModeAddStream(inst, &ss) != 0) r.failed = true;
    }
    // The last piece is cut to what remains: 2500 bytes in chunks of 1000 arrive as 1000, 1000 and
    // 500.
    for (size_t pos = 0; pos < file.size() && !r.failed; pos += chunk) {
        if (input.feed(file.data() + pos, std::min(chunk, file.size() - pos)) != 0) r.failed = true;
    }
    if (mpegDemuxStreamModeDone(inst, 0) != 0) r.failed = true;
    mpegDemuxFree(inst);
    // Copied only after done and free, so bytes written as late as that are included.
    for (auto& o : outs) r.data.push_back(o->data);
    return r;
}

const char* const STREAM_MODE_FIXTURES[] = {"ps_mpeg2_mp2.mpg", "ps_mpeg1_ffmpeg.mpg", "ts_two_programs.ts",
                                            "es_video.m2v"};

TEST(FaultSweeps, EveryAllocationOfAStreamModeSessionMayFail) {
    for (const char* fixture : STREAM_MODE_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        std::vector<sm_route> routes = routes_of(file);
        ASSERT_FALSE(routes.empty()) << fixture;
        stream_mode_result reference;
        int64_t total;
        {
            test_host host;
            reference = run_stream_mode_session(host, file, routes, 1000);
            // With no fault set, this count is the upper bound of the sweep, which relies on a
            // repeated session making the same allocations up to the failing one.
            total = host.allocations;
            ASSERT_FALSE(reference.failed) << fixture;
        }
        size_t delivered = 0;
        for (const bytes& d : reference.data) delivered += d.size();
        // Keeps the comparisons below from passing on outputs that are empty or nearly so.
        EXPECT_GT(delivered, file.size() / 2) << fixture;
        for (int64_t k = 1; k <= total; ++k) {
            std::string what = std::string(fixture) + ", stream mode, allocation " + std::to_string(k) + " failing";
            test_host host;
            host.fail_at = k;
            stream_mode_result r = run_stream_mode_session(host, file, routes, 1000);
            // Checked before the continue, so a failed creation must release everything too.
            EXPECT_EQ(host.live_blocks(), 0u) << what;
            // Only the very first allocation may fail without a message; a creation that fails at
            // k = 2 or later still has to report one.
            if (!r.created && k == 1) continue;
            if (r.failed) {
                EXPECT_FALSE(host.errors.empty()) << what << ": a failure without a message";
            } else {
                // A session may survive a failed allocation, but then its outputs must match the
                // reference byte for byte.
                EXPECT_EQ(r.data, reference.data) << what << " reported success";
            }
        }
    }
}

TEST(FaultSweeps, StreamModeBytesDoNotDependOnHowTheInputArrives) {
    for (const char* fixture : STREAM_MODE_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        std::vector<sm_route> routes = routes_of(file);
        test_host whole_host;
        // A chunk as long as the file makes a single feed, the baseline for the split runs.
        stream_mode_result whole = run_stream_mode_session(whole_host, file, routes, file.size());
        ASSERT_FALSE(whole.failed) << fixture;
        // 188 is the transport packet length, so those feeds can line up with packets, while 7 and
        // 1000 cut across them; 1 puts a boundary after every byte.
        for (size_t chunk : {size_t(1), size_t(7), size_t(188), size_t(1000), size_t(65536)}) {
            std::string what = std::string(fixture) + ", fed in chunks of " + std::to_string(chunk);
            test_host host;
            stream_mode_result r = run_stream_mode_session(host, file, routes, chunk);
            EXPECT_FALSE(r.failed) << what;
            ASSERT_EQ(r.data.size(), whole.data.size()) << what;
            for (size_t i = 0; i < r.data.size(); ++i) {
                EXPECT_EQ(r.data[i].size(), whole.data[i].size()) << what << ", output " << i;
                // Compared inside EXPECT_TRUE so that a mismatch doesn't print both buffers; the
                // size check above already gives numbers.
                EXPECT_TRUE(r.data[i] == whole.data[i]) << what << ", output " << i;
            }
            EXPECT_TRUE(host.errors.empty()) << what;
            EXPECT_EQ(host.live_blocks(), 0u) << what;
        }
    }
}

// Drives the session by hand because run_stream_mode_session stops feeding at the first failure,
// and here feeding has to go on.
TEST(FaultSweeps, StreamModePeekThatFailsLosesNoBytes) {
    for (const char* fixture : STREAM_MODE_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        std::vector<sm_route> routes = routes_of(file);
        test_host ref_host;
        stream_mode_result reference = run_stream_mode_session(ref_host, file, routes, 1000);
        // Both peeks of the second feed fail: that feed reports -1 and consumes
        // nothing; the next feed takes up the bytes still held.
        test_host resumed_host;
        mpgdmux_instance* inst = resumed_host.create(resumed_host.system_files());
        memory_input input;
        mpgdmux_sm_init_settings init;
        std::memset(&init, 0, sizeof init);
        init.system_stream_type = -1;
        init.input = input.get();
        ASSERT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);
        std::vector<std::unique_ptr<memory_output>> outs;
        for (const sm_route& route : routes) {
            outs.push_back(std::make_unique<memory_output>());
            mpgdmux_sm_stream_settings ss{route.pid, route.stream_id, route.substream_id, outs.back()->get()};
            ASSERT_EQ(mpegDemuxStreamModeAddStream(inst, &ss), 0);
        }
        int failures = 0;
        for (size_t pos = 0, feeds = 0; pos < file.size(); pos += 1000) {
            // feeds counts from 1, so the fault hits the feed that starts at byte 1000.
            if (++feeds == 2) input.peek_fails = 2;
            if (input.feed(file.data() + pos, std::min<size_t>(1000, file.size() - pos)) != 0) ++failures;
        }
        // Zero failures would mean the fault never struck, as with a file of 1000 bytes or less;
        // two or more would mean the next feed did not recover.
        EXPECT_EQ(failures, 1) << fixture;
        EXPECT_EQ(mpegDemuxStreamModeDone(inst, 0), 0);
        mpegDemuxFree(inst);
        for (size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i]->data, reference.data[i]) << fixture << ", output " << i;
        EXPECT_EQ(resumed_host.live_blocks(), 0u) << fixture;
    }
}

}  // namespace

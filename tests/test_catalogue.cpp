// The catalogue operations: appending up to the capacities, removing a
// stream, and releasing every descriptor copy.
#include <gtest/gtest.h>

#include <cstring>

#include "core/resources.h"
#include "probe/catalogue.h"
#include "support/test_host.h"

namespace {

// Makes a two-byte descriptor copy that starts with the given tag. It comes from host_alloc, so
// live_blocks counts it, and the record it is stored in takes it over: remove_stream or
// release_catalogue frees it, not the test.
uint8_t* copy_of(mpgdmux_instance* inst, uint8_t tag) {
    auto* d = static_cast<uint8_t*>(host_alloc(inst, 2));
    d[0] = tag;
    d[1] = 0;
    return d;
}

// A full table answers with null and leaves its count at the capacity. Streams fill their
// program's array in order, so the returned record is the slot at the old count.
TEST(Catalogue, AppendsUpToTheCapacities) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    for (int i = 0; i < MAX_PROGRAMS; ++i) ASSERT_NE(append_program(inst), nullptr);
    EXPECT_EQ(append_program(inst), nullptr);
    EXPECT_EQ(inst->file.info.num_programs, MAX_PROGRAMS);
    for (int i = 0; i < MAX_STREAMS; ++i) {
        stream_record* s = append_stream(inst, 3);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, &inst->programs[3].streams[i]);
    }
    EXPECT_EQ(append_stream(inst, 3), nullptr);
    EXPECT_EQ(inst->programs[3].info.num_streams, MAX_STREAMS);
    release_catalogue(inst);
    EXPECT_EQ(inst->file.info.num_programs, 0);
    EXPECT_EQ(inst->programs[3].info.num_streams, 0);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(Catalogue, RemoveMovesLaterStreamsDownAndReleasesTheCopy) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    append_program(inst);
    for (int i = 0; i < 4; ++i) {
        stream_record* s = append_stream(inst, 0);
        s->info.pid = 100 + i;
        s->info.descriptors = copy_of(inst, uint8_t(i));
        s->info.descriptor_length = 2;
    }
    // Four descriptor copies and the instance itself.
    ASSERT_EQ(host.live_blocks(), 5u);
    remove_stream(inst, 0, 1);
    EXPECT_EQ(host.live_blocks(), 4u);
    program_record& p = inst->programs[0];
    ASSERT_EQ(p.info.num_streams, 3);
    // Copied out first, because EXPECT_EQ takes its arguments by reference and packed fields may
    // not be aligned for one.
    int32_t pids[3] = {p.streams[0].info.pid, p.streams[1].info.pid, p.streams[2].info.pid};
    EXPECT_EQ(pids[0], 100);
    EXPECT_EQ(pids[1], 102);
    EXPECT_EQ(pids[2], 103);
    // Tag 2 belonged to the stream with PID 102, so the pointer moved down together with its
    // record.
    uint8_t tag = p.streams[1].info.descriptors[0];
    EXPECT_EQ(tag, 2);
    // The vacated last slot must not keep its pointer: streams[2] now owns that copy, and a
    // release that sweeps past the counts would free it twice.
    uint8_t* cleared = p.streams[3].info.descriptors;
    EXPECT_EQ(cleared, nullptr);
    remove_stream(inst, 0, 7);  // out of range: nothing happens
    EXPECT_EQ(+(p.info.num_streams), 3);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

// Program 5 lies beyond num_programs, which is 1, and its stream 9 beyond a stream count of zero.
// A release that trusted the counts would leave both copies allocated.
TEST(Catalogue, ReleaseSweepsCopiesBeyondTheCounts) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    // A discovery that gave up can leave copies in programs no longer counted.
    inst->programs[5].info.descriptors = copy_of(inst, 1);
    inst->programs[5].streams[9].info.descriptors = copy_of(inst, 2);
    inst->dvd_substreams = 1;
    inst->ts_extra_bytes = 4;
    inst->file.info.num_programs = 1;
    release_catalogue(inst);
    // Only the instance is left.
    EXPECT_EQ(host.live_blocks(), 1u);
    EXPECT_EQ(inst->dvd_substreams, 0);
    EXPECT_EQ(inst->ts_extra_bytes, 0);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace

// A transport stream source for the index tests, with the catalogue filled
// directly (as the probe fills it), read through split functions over memory.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/resources.h"
#include "support/test_host.h"

namespace index_test {

// Brace initialisers follow this order, pid before kind, unlike the stream_spec of the demux
// tests, which begins with kind.
struct stream_spec {
    int32_t pid;
    int32_t kind;
    int32_t stream_type;
};

// An instance with a split source over data and a catalogue of one program.
struct indexed_source {
    test_host host;
    mpgdmux_instance* inst = nullptr;

    indexed_source(const bytes& data, std::vector<stream_spec> streams, int32_t extra_bytes = 0,
                   int32_t kind = SYSTEM_STREAM_TS) {
        inst = host.create(host.split(data));
        // One zeroed entry, so fields not set below stay 0 or null; the destructor gives the block
        // back through host_free.
        inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(inst, sizeof(segment_entry)));
        inst->segment_count = 1;
        inst->segments[0].size = int64_t(data.size());
        // The offset of the last byte, inclusive: 1880 bytes of data give 1879.
        inst->segments[0].last = int64_t(data.size()) - 1;
        inst->total_size = int64_t(data.size());
        inst->file.info.file_size = int64_t(data.size());
        inst->file.info.system_stream_type = kind;
        // With extra_bytes 4 the packet size is 192; the default 0 leaves 188.
        inst->file.info.ts_packet_size = 188 + extra_bytes;
        inst->ts_extra_bytes = extra_bytes;
        inst->file.info.num_programs = 1;
        inst->programs[0].info.num_streams = int32_t(streams.size());
        for (size_t i = 0; i < streams.size(); ++i) {
            stream_info_struct& s = inst->programs[0].streams[i].info;
            s.pid = streams[i].pid;
            s.stream_kind = streams[i].kind;
            s.stream_type = streams[i].stream_type;
        }
        inst->source_open = 1;
    }
    // Teardown goes in order: the index and the segment block are freed while inst still exists,
    // the state set by hand is cleared, then inst itself goes. Only after that can the host's
    // count of live blocks be expected to be 0.
    ~indexed_source() {
        mpegDemuxFreeIndex(inst);
        host_free(inst, inst->segments);
        inst->segments = nullptr;
        inst->segment_count = 0;
        std::memset(&inst->file, 0, sizeof inst->file);
        std::memset(static_cast<void*>(inst->programs), 0, sizeof inst->programs);
        inst->source_open = 0;
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }
    // Reads the entries of one stream of program 0 in index order; a count of 0 or less gives an
    // empty vector.
    std::vector<index_entry> entries(int32_t stream) {
        std::vector<index_entry> out;
        int32_t n = mpegDemuxGetIndexCount(inst, 0, stream);
        for (int32_t i = 0; i < n; ++i) {
            // Zeroed for each call, since a failed read is reported but does not stop the loop,
            // and the entry is still appended.
            index_entry e{};
            EXPECT_EQ(mpegDemuxGetIndexEntry(inst, 0, stream, &e, uint32_t(i)), 0);
            out.push_back(e);
        }
        return out;
    }
};

}  // namespace index_test

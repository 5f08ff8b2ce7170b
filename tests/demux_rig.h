// Shared by the demux tests: a rig that opens a hand-made catalogue over an in-memory file
// (so that routines can be tested before, and independently of, the probe),
// and helpers that drain a parser in copy or pull delivery.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/resources.h"
#include "demux/select_routines.h"
#include "input/segment_list.h"
#include "mpgdmux.h"
#include "support/stream_builders.h"
#include "support/test_host.h"

namespace demux_test {

struct stream_spec {
    int32_t kind = STREAM_KIND_OTHER;
    int32_t pid = 0;
    uint8_t stream_id = 0;
    uint8_t substream_id = 0;
    int32_t stream_type = 0;
};

// An instance with one in-memory file open and a catalogue of one program.
struct rig {
    test_host host;
    mpgdmux_instance* inst = nullptr;

    // split: the source is read through the host's split functions.
    rig(const bytes& data, int32_t kind, const std::vector<stream_spec>& streams,
        const std::function<void(mpgdmux_instance*)>& tweak = nullptr, bool split = false) {
        host.files["source.bin"] = data;
        inst = host.create(split ? host.split(data) : host.host_files(int64_t(data.size())));
        if (!inst) return;
        inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(inst, sizeof(segment_entry)));
        if (split) {
            inst->segments[0] = segment_entry{0, int64_t(data.size()) - 1, nullptr, int64_t(data.size()), 0, 0};
            inst->segment_count = 1;
            inst->total_size = int64_t(data.size());
        } else {
            EXPECT_EQ(add_source_file(inst, "source.bin", name_form::narrow, on_failure::report), 0);
        }
        inst->file.info.system_stream_type = kind;
        inst->file.info.file_size = inst->total_size;
        inst->file.info.num_programs = 1;
        if (kind == SYSTEM_STREAM_TS) inst->file.info.ts_packet_size = 188;
        program_record& program = inst->programs[0];
        program.info.num_streams = int32_t(streams.size());
        for (size_t i = 0; i < streams.size(); ++i) {
            stream_info_struct& s = program.streams[i].info;
            s.stream_kind = streams[i].kind;
            s.pid = streams[i].pid;
            s.stream_id = streams[i].stream_id;
            s.substream_id = streams[i].substream_id;
            s.stream_type = streams[i].stream_type;
        }
        if (tweak) tweak(inst);
        EXPECT_EQ(select_routines(inst), 0);
        inst->source_open = 1;
    }

    ~rig() {
        if (!inst) return;
        for (int32_t n = 1; n <= MAX_PARSERS; ++n)
            if (inst->parsers[n - 1]) mpegDemuxFreeParser(inst, n);
        release_segment_list(inst);
        inst->source_open = 0;
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u) << "blocks left allocated";
    }

    int32_t parser(int32_t buffer_size = 0) {
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        ps.buffer_size = buffer_size;
        return mpegDemuxNewParser(inst, &ps);
    }

    int32_t add(int32_t parser_number, int32_t stream, memory_output& out, int32_t program = 0) {
        mpgdmux_stream_settings ss{program, stream, out.get()};
        return mpegDemuxAddStream(inst, parser_number, &ss);
    }
};

// Pushes a parser to the end; returns the number of pushes (fails the test on -1).
inline int push_all(mpgdmux_instance* inst, int32_t parser, int limit = 1000000) {
    int pushes = 0;
    for (; pushes < limit; ++pushes) {
        int32_t r = mpegDemuxPush(inst, parser);
        if (r == 0 || r == 2) break;
        EXPECT_NE(r, -1) << "push " << pushes;
        if (r == -1) break;
    }
    return pushes;
}

// Pulls records from an output until the end record; appends their bytes.
// The record's data stays valid only until the next pull: pieces, when
// given, receives a copy of each record's bytes.
inline std::vector<packet_info> pull_all(memory_output& out, bytes& data, std::vector<bytes>* pieces = nullptr,
                                         int limit = 1000000) {
    std::vector<packet_info> records;
    for (int i = 0; i < limit; ++i) {
        packet_info r;
        std::memset(&r, 0xcc, sizeof r);
        int32_t result = out.pull(&r);
        EXPECT_EQ(result, 0);
        if (result != 0 || r.end_of_stream) break;
        EXPECT_GE(+r.size, 0);
        if (r.size > 0) data.insert(data.end(), r.data, r.data + r.size);
        if (pieces) pieces->emplace_back(r.data, r.data + (r.size > 0 ? r.size : 0));
        records.push_back(r);
    }
    return records;
}

// --- one source delivered three ways --------------------------------------

// A payload of output k: bytes that all say k (and never form 00 00 01), so
// that a pulled record, which any output's pull may return, tells its stream
// (needed only when there are several outputs).
inline bytes marked(size_t k, size_t n) { return bytes(n, uint8_t(0x40 + k)); }

// What one output received: its bytes and the time stamp of each record.
struct received {
    bytes data;
    std::vector<int64_t> pts;
    std::vector<uint32_t> flags;   // of each record
    std::vector<size_t> offsets;   // where each record's bytes begin in data
    bool operator==(const received& o) const { return data == o.data && pts == o.pts; }
};

// Where in data the records with flag begin.
inline std::vector<size_t> flagged_at(const received& r, uint32_t flag) {
    std::vector<size_t> at;
    for (size_t i = 0; i < r.flags.size(); ++i)
        if (r.flags[i] & flag) at.push_back(r.offsets[i]);
    return at;
}
using receipt = std::vector<received>;

// The time stamps of the records that carry one.
inline std::vector<int64_t> stamped(const std::vector<int64_t>& pts) {
    std::vector<int64_t> out;
    for (int64_t t : pts)
        if (t != -1) out.push_back(t);
    return out;
}

inline void take(received& to, const packet_info& r, const uint8_t* data) {
    to.pts.push_back(int64_t(r.pts));  // a copy: the packed field is not aligned
    to.flags.push_back(uint32_t(r.flags));
    to.offsets.push_back(to.data.size());
    if (data && r.size > 0) to.data.insert(to.data.end(), data, data + r.size);
}

// Copy delivery (window: the parser's buffer size, 0 = default) or pull
// delivery of streams 0 .. count-1 of the rig's catalogue, all on one parser.
inline receipt file_delivery(rig& r, size_t count, bool pull, int32_t window = 0) {
    receipt got(count);
    std::vector<memory_output> outputs;
    outputs.reserve(count);
    for (size_t k = 0; k < count; ++k) outputs.emplace_back(pull ? 0 : 0x7fffffff);
    int32_t n = r.parser(window);
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(r.add(n, int32_t(k), outputs[k]), 0);
    EXPECT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    if (!pull) {
        push_all(r.inst, n);
        for (size_t k = 0; k < count; ++k) {
            size_t at = 0;
            for (const packet_info& rec : outputs[k].records) {
                take(got[k], rec, outputs[k].data.data() + at);
                at += size_t(rec.size);
            }
        }
    } else {
        bytes all;
        std::vector<bytes> pieces;
        std::vector<packet_info> records = pull_all(outputs[0], all, &pieces);
        for (size_t i = 0; i < records.size(); ++i) {
            size_t k = count == 1 || pieces[i].empty() ? 0 : size_t(pieces[i][0] - 0x40);
            EXPECT_LT(k, count) << "pulled record " << i << " is no output's";
            if (k < count) take(got[k], records[i], pieces[i].data());
        }
    }
    mpegDemuxFreeParser(r.inst, n);
    return got;
}

// How stream mode routes one output.
struct stream_key {
    int32_t pid = 0;
    int32_t stream_id = 0;
    int32_t substream_id = 0;
};

// Stream mode of a fixed container kind, fed in pieces of piece bytes, then
// drained.
inline receipt stream_mode_delivery(const bytes& data, int32_t kind, const std::vector<stream_key>& keys,
                                    size_t piece) {
    receipt got(keys.size());
    test_host host;
    mpgdmux_instance* inst = host.create(host.system_files());
    memory_input in;
    mpgdmux_sm_init_settings init{};
    init.system_stream_type = kind;
    init.input = in.get();
    EXPECT_EQ(mpegDemuxStreamModeInit(inst, &init), 0);
    std::vector<memory_output> outputs(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        mpgdmux_sm_stream_settings ss{};
        ss.pid = keys[k].pid;
        ss.stream_id = keys[k].stream_id;
        ss.substream_id = keys[k].substream_id;
        ss.output = outputs[k].get();
        EXPECT_EQ(mpegDemuxStreamModeAddStream(inst, &ss), 0);
    }
    for (size_t at = 0; at < data.size(); at += piece)
        EXPECT_EQ(in.feed(data.data() + at, std::min(piece, data.size() - at)), 0);
    EXPECT_EQ(mpegDemuxStreamModeDone(inst, 0), 0);
    for (size_t k = 0; k < keys.size(); ++k) {
        size_t at = 0;
        for (const packet_info& rec : outputs[k].records) {
            take(got[k], rec, outputs[k].data.data() + at);
            at += size_t(rec.size);
        }
    }
    EXPECT_TRUE(host.errors.empty()) << host.errors[0].text;
    mpegDemuxFree(inst);
    return got;
}

// A source taken every way a host can take it, all selected streams on one
// parser: copy delivery in the default window (in place) and in a 300-byte
// one (through the reader slots), pull delivery, and, when stream mode can
// route the streams (keys), stream mode fed whole and in pieces of 61 bytes.
// check receives each receipt and whether the source reached the library
// whole (a packet cut by the end of the bytes fed comes in more records).
inline void every_way(const bytes& source, int32_t kind, const std::vector<stream_spec>& streams,
                      const std::function<void(mpgdmux_instance*)>& tweak, const std::vector<stream_key>& keys,
                      const std::function<void(const receipt&, bool whole)>& check) {
    for (int32_t window : {0, 300}) {
        SCOPED_TRACE("copy, window " + std::to_string(window));
        rig r(source, kind, streams, tweak);
        check(file_delivery(r, streams.size(), false, window), true);
    }
    {
        SCOPED_TRACE("pull");
        rig r(source, kind, streams, tweak);
        check(file_delivery(r, streams.size(), true), true);
    }
    if (keys.empty()) return;
    for (size_t piece : {source.size(), size_t(61)}) {
        SCOPED_TRACE("stream mode, pieces of " + std::to_string(piece));
        check(stream_mode_delivery(source, kind, keys, piece), piece == source.size());
    }
}

}  // namespace demux_test

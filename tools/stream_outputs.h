// The outputs of a subcommand that reads selected catalogue streams through
// the library's delivery (demux, analyze): one bufstream per stream, which
// writes the payload to a file or, as a null sink, copies it over a scratch
// area and discards it, and counts the records, bytes and time stamps that
// came.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mpgdmux.h"

// The null sink copies each payload over one scratch area of this size, as a
// host that consumes the bytes at once would, so the copy costs what it
// would cost there.
constexpr size_t NULL_SINK_SIZE = 65536;

struct stream_output;

// Called with every record an output counts, after counting it.
using record_observer = void (*)(void* context, const stream_output& output, const packet_info& record);

// What the outputs of one run share.
struct output_run {
    std::vector<uint8_t> scratch;  // the null sink's copies land here
    uint32_t check = 0;            // folds the copies in, so they are made
    bool failed = false;           // some output could not write
    record_observer observe = nullptr;
    void* context = nullptr;
};

// How an output takes what the library delivers.
enum class output_sink {
    file,  // writes the payload to its file
    null,  // copies the payload over the run's scratch area
};

// One selected stream: its bufstream (first member, so the library's pointer
// is this object), its file and its counts.
struct stream_output {
    bufstream bs{};
    int32_t delivery = 0x7fffffff;  // what query_delivery answers: copy, or 0 for pull
    int32_t program = 0;
    int32_t stream = 0;
    std::string path;
    FILE* file = nullptr;
    output_run* run = nullptr;
    int64_t records = 0;
    int64_t bytes = 0;
    int64_t first_pts = -1;
    int64_t last_pts = -1;
    int write_error = 0;  // errno of the first failed write
    int64_t from_byte = -1;  // read from a part of the file that begins here, -1 the whole file
};

// Makes o deliver to sink, in pull delivery when pull (the host then pulls
// each record and hands it to take_pulled), else in copy delivery.
void attach_output(stream_output* o, output_run* run, output_sink sink, bool pull);

// A record pulled for o: its payload written to o's file (when it has one),
// then counted. False when the write failed (errno in o->write_error).
bool take_pulled(stream_output* o, const packet_info& record);

// Closes o's file; false when it could not be written in full (errno in
// o->write_error, kept from the first failure).
bool close_output(stream_output* o);

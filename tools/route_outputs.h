// The files stream writes: one stream-mode output per route (a PID or a
// stream_id), each writing to the files of the catalogue streams it carries.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "stream_discovery.h"

// One catalogue stream's file.
struct output_file {
    int32_t program = -1;  // catalogue indexes, -1 when no probe listed the stream
    int32_t stream = -1;
    std::string path;
    FILE* file = nullptr;
    bool created = false;  // opened for writing by this run (not standard output)
};

// One stream-mode output: what the library routes to one PID or stream_id.
// Several catalogue streams can share a route (DVD private streams carry
// their substreams under one stream_id, programs may share a PID); each of
// them gets its own file with the route's bytes.
struct route_output {
    bufstream bs{};  // first member
    int32_t pid = 0;
    int32_t stream_id = 0;
    int32_t substream_id = 0;
    std::vector<output_file> files;
    int64_t written = 0;
    int64_t records = 0;
    int64_t first_pts = -1;
    int64_t last_pts = -1;
    bool failed = false;
};

using output_list = std::vector<std::unique_ptr<route_output>>;

// Adds an output in copy delivery, with no route and no files yet.
route_output* new_route_output(output_list* outputs);

// The routes stream mode needs for every catalogue stream, one output per
// distinct PID (transport, PVA) or stream_id (program streams), with the
// file names demux gives the streams, in dir ("" for standard output).
void plan_all_streams(const window_probe& probe, const std::string& dir, output_list* outputs);

// Stream mode delivers a private stream whole: says so (on stderr) where a
// file's name or a --substream-id promises one substream.
void note_private_streams(const output_list& outputs, int32_t type);

// Opens every output's files; false when one cannot be (reported).
bool open_files(output_list* outputs);
// Closes every file; false when one could not be written in full (reported).
bool close_files(output_list* outputs);
// Removes the files this run made.
void remove_files(const output_list& outputs);

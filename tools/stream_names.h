// The file names of demultiplexed streams, shared by demux and stream so that
// both commands name a stream's file alike: p<program>-s<stream>-<kind>.<ext>,
// the kind and the extension (the codec's) from the names table.
#pragma once
#include <cstdint>
#include <string>

#include "mpgdmux.h"
#include "names_table.h"

// The name of catalogue stream `stream` of program `program`, without a
// folder; seen is what the command read of its first frame, if anything.
std::string stream_file_name(int32_t program, int32_t stream, const stream_info_struct& info, int32_t system,
                             const stream_context& seen = {});

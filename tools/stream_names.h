// The file names of demultiplexed streams, shared by demux and stream so that
// both commands name a stream's file alike: p<program>-s<stream>-<kind>.<ext>.
#pragma once
#include <cstdint>
#include <string>

#include "mpgdmux.h"

// The name of catalogue stream `stream` of program `program`, without a folder.
std::string stream_file_name(int32_t program, int32_t stream, const stream_info_struct& info, int32_t system);

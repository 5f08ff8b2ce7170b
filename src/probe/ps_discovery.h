// Program stream discovery: MPEG-1 system streams, MPEG-2 program streams
// and DVD-Video VOB data, from a pack start code.
#pragma once
#include <cstdint>

#include "probe/probe_reader.h"

// 0 on success (program 0 holds at least one stream), 1 on failure.
int32_t discover_program_stream(probe_context* ctx);

// Program stream map handling (program_stream_map.cpp). The cursor is after
// the 00 00 01 BC start code. Returns 0 when the map listed no stream (go on
// searching), 1 when it listed streams (discovery ends), -1 on failure.
int32_t read_program_stream_map(probe_context* ctx);

// Reads up to the next start code: the 32-bit value that begins with 00 00 01.
uint32_t next_start_code(probe_context* ctx);

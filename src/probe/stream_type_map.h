// stream_type codes of a PMT or a program stream map, and what kind of stream they name.
#pragma once
#include <cstdint>

// The kind of a stream listed in a transport stream PMT; descriptors are the
// stream's ES_info bytes (the loop never looks past length), program
// descriptors those of its program's info loop.
int32_t ts_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length,
                       const uint8_t* program_descriptors = nullptr, int32_t program_length = 0);
// The same for a program stream map entry.
int32_t ps_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length);
// Stream types whose first payload the PID scan reads as a PES header whatever
// it holds; the others are read as PES when they begin with a start code.
bool ts_type_carries_pes(int32_t stream_type);

// stream_type codes of a PMT or a program stream map, and what kind of stream they name.
#pragma once
#include <cstdint>

// The kind of a stream listed in a transport stream PMT; descriptors are the
// stream's ES_info bytes (the loop never looks past length).
int32_t ts_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length);
// The same for a program stream map entry.
int32_t ps_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length);
// Stream types whose transport packets carry PES packets (the PID scan reads their stream_id).
bool ts_type_carries_pes(int32_t stream_type);

// Stream mode: demultiplexing of bytes that the host feeds through an input bufstream.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t stream_mode_init(mpgdmux_instance* inst, const mpgdmux_sm_init_settings* settings);
int32_t stream_mode_add_stream(mpgdmux_instance* inst, const mpgdmux_sm_stream_settings* settings);
// Ends stream mode (the streaming-mode flag must be set); discard 0 drains the
// bytes still held first. The streams, route tables and byte counts of the
// session end with it.
int32_t stream_mode_done(mpgdmux_instance* inst, int32_t discard);

// The aux_message slot of the stream-mode input: the host announces fed bytes
// with AUX_PACKET_INFO and the record's size. 0 done, -1 failure.
extern "C" int32_t input_message(bufstream* bs, int32_t offset, int32_t id, void* record, int32_t size);

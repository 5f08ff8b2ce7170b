// Stream mode: demultiplexing of bytes that the host feeds through an input bufstream.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t stream_mode_init(mpgdmux_instance* inst, const mpgdmux_sm_init_settings* settings);
int32_t stream_mode_add_stream(mpgdmux_instance* inst, const mpgdmux_sm_stream_settings* settings);
// Ends stream mode; discard 0 drains the bytes still held first.
int32_t stream_mode_done(mpgdmux_instance* inst, int32_t discard);

// Elementary streams: the whole source is the payload of program 0 stream 0.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t demux_es(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);
// AC-3 with a 16-byte prefix before every frame: frames are cut at the size
// their own header gives, without the prefixes.
int32_t demux_prefixed_ac3(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);

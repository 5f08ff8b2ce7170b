// The transport stream demux: packets of the selected PIDs, continuity per
// stream, and PES packets reassembled across transport packets.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/ts_packet.h"

int32_t demux_transport_stream(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);

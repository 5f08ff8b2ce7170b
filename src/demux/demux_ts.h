// The transport stream demux: packets of the selected PIDs, continuity per
// stream, and PES packets reassembled across transport packets.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/ts_packet.h"

// 0 when a packet of a selected PID was accepted (cur at its payload); 1 or 2
// otherwise (error, end of data).
int32_t next_ts_packet(mpgdmux_instance* inst, mpgdmux_parser* p);
int32_t demux_transport_stream(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);

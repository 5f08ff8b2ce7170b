// Packet delivery: moving payload from a parser's window to the output
// bufstream of its stream, by copy (put_bytes, then an AUX_PACKET_INFO record)
// or by pull (the consumer asks for records that point into the window).
#pragma once
#include <cstdint>

#include "core/instance.h"

// Results besides 0 (delivered or started), 1 (failure) and 2 (end of data).
// NOTHING_DELIVERED: no record was made and nothing is wrong (an empty
// payload); the demux routine goes on to the next packet.
inline constexpr int32_t NOTHING_DELIVERED = 3;

int32_t send_downstream(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                        int32_t at_packet_start, packet_info* out);
int32_t send_nav_data(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                      const uint8_t* bytes, int32_t count, packet_info* out);
int32_t send_unbounded(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                       int32_t at_packet_start, packet_info* out);

// The aux_message slot of pull-delivery outputs.
extern "C" int32_t pull_packet(bufstream* bs, int32_t offset, int32_t id, void* record, int32_t size);

// send_downstream for the stream a route entry names.
inline int32_t send_routed(mpgdmux_instance* inst, mpgdmux_parser* p, const route_entry& route,
                           int32_t at_packet_start, packet_info* out) {
    return send_downstream(inst, p, route.program, route.stream, at_packet_start, out);
}

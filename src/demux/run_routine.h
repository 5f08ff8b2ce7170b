// One step of the source's demux routine, as the host's push and pull calls
// and stream mode run it. A transport stream makes one step per 188 bytes, so
// its common step (a packet that continues its PES packet) is taken here in
// line, and only the packets it leaves cost the routine's call.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "demux/demux_ts.h"
#include "demux/ts_continuing_packet.h"

// 0 when a step was made (a record delivered, or bytes passed), 1 on failure,
// 2 at the end of the data: the routine's results.
[[gnu::always_inline]] inline int32_t run_demux_routine(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    if (inst->demux_routine != demux_transport_stream) return inst->demux_routine(inst, p, out);
    p->pts = -1;
    const continuing_packet r = deliver_continuing_packet(inst, p, out);
    return r != continuing_packet::not_taken ? int32_t(r) : demux_transport_stream(inst, p, out);
}

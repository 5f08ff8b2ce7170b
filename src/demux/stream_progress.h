// Per-stream continuity and PES progress of transport and PVA streams.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/parser.h"

inline stream_progress& progress_of(mpgdmux_parser* p, const route_entry& route) {
    return p->progress[route.program * MAX_STREAMS + route.stream];
}

// Stores the PES bytes still to come of the stream whose packet ends here, so
// that packets of other selected streams can come in between. current_pid is
// then no packet's any more.
inline void leave_packet(mpgdmux_parser* p) {
    if (p->current_pid < 0 || p->current_pid >= PID_COUNT) return;
    const route_entry& route = p->pid_table[p->current_pid];
    p->current_pid = -1;
    if (route.selected != ROUTE_STREAM) return;
    stream_progress& s = progress_of(p, route);
    if (!s.unbounded) {
        ptrdiff_t d = p->pes_end - p->cur;
        s.pes_left = d > 0 ? int32_t(d) : 0;
    }
}

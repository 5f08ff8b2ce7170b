// The PAT and PMTs watched during the demux: a new version of either is
// reported with its byte position and what it lists, and a stream a later PMT
// announces that the catalogue does not have is reported where its first
// PES packet begins. The catalogue itself stays that of the probe.
#pragma once
#include <cstdint>

#include "core/capacities.h"
#include "core/instance.h"

// The route of a PID that is watched (watch bits) and not selected; none
// when no bits are left.
inline route_entry watched_route(uint8_t watch) {
    if (watch == 0) return route_entry{0, 0, 0, 0};
    return route_entry{ROUTE_WATCHED, uint8_t(MAX_PROGRAMS), 0, watch};
}

// At a host parser's creation: PID 0 and the catalogue's PMT PIDs watched.
void start_psi_watch(mpgdmux_instance* inst, mpgdmux_parser* p);

// A packet of a watched PID, whole in memory from packet (its sync byte), at
// position in the source. Called on the way past it: nothing moves.
void watch_packet(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* packet, int64_t position);

// At the end of the source: the counts of PAT and PMT versions past the cap.
void warn_psi_counts(mpgdmux_instance* inst, mpgdmux_parser* p);

// What the demux tells the host's warning sink about the source: what it
// lost or passed over, with the byte position (a source position). A damaged
// source costs at most WARNING_LINES_PER_KIND lines of one kind per stream,
// then one "not shown" line, and its count at the end of the source.
#pragma once
#include <cstdint>

#include "core/instance.h"

inline constexpr int32_t WARNING_LINES_PER_KIND = 8;

// The parsers a host demultiplexes with (its own, and stream mode's) warn;
// the library's private readers (the list measurement, the probe) do not.
bool parser_warns(const mpgdmux_instance* inst, const mpgdmux_parser* p);

// position: the first packet after the gap.
void warn_continuity_gap(mpgdmux_instance* inst, mpgdmux_parser* p, stream_progress& s, int32_t pid,
                         int64_t position);
// The packets went out of step at warnings.sync_lost_at and are in step
// again at found_at.
void warn_sync_found(mpgdmux_instance* inst, mpgdmux_parser* p, int64_t found_at);
// A packet of a selected PID that the end of the source cuts (once per stream).
void warn_packet_cut(mpgdmux_instance* inst, mpgdmux_parser* p, stream_progress& s, int32_t pid,
                     int64_t position);
// Once, at the end of the source (or when the parser is freed before it):
// the PES packets it cuts, and the counts of the kinds past their cap.
void warn_end_of_source(mpgdmux_instance* inst, mpgdmux_parser* p);
void warn_counts(mpgdmux_instance* inst, mpgdmux_parser* p);

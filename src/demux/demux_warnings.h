// What the demux tells the host's warning sink about the source: what it
// lost or passed over, with the byte position (a source position). A damaged
// source costs at most WARNING_LINES_PER_KIND lines of one kind per stream,
// then one "not shown" line, and its count at the end of the source.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/parser.h"
#include "demux/warning_caps.h"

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

// Program streams: a PES packet of a stream the host did not select
// (stream_id, and the DVD substream id or -1) that begins at position, said
// once per stream when the catalogue does not have it.
void note_new_stream(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t stream_id, int32_t substream_id,
                     int64_t position);
// Called for every unselected PES packet: a known stream costs a bit test.
inline void note_unselected_stream(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t stream_id,
                                   int32_t substream_id, int64_t position) {
    const demux_warnings& w = p->warnings;
    const uint8_t* bits = substream_id < 0 ? w.stream_ids_seen : w.substream_ids_seen;
    const int32_t k = (substream_id < 0 ? stream_id : substream_id) & 0xff;
    if (w.ids_marked && (bits[k >> 3] & (1u << (k & 7)))) return;
    note_new_stream(inst, p, stream_id, substream_id, position);
}
// Program streams: a PES packet of a selected stream cut by the end of the
// source; position: the pack (or PES packet) that holds it.
void warn_ps_pes_cut(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t stream_id, int64_t position);

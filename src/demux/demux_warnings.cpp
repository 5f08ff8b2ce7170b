/*
 * Turns damage in the source and streams the catalogue lacks into lines for the host's warning
 * callback. Each routine is gated by parser_warns, directly or, for unlisted streams, through bit
 * sets filled on first use. Counters for sync losses live in the parser's warnings, those for
 * continuity gaps in each stream's progress, and both are read again for the closing totals. At
 * the end of the source the cut PES packets are listed first, then the totals, whose end_reported
 * latch silences both.
 */
#include "demux/demux_warnings.h"

#include "core/parser.h"
#include "demux/stream_progress.h"
#include "demux/ts_psi_watch.h"

namespace {

// long long for the %lld of the messages, whatever int64_t is.
long long at(int64_t position) { return static_cast<long long>(position); }

}  // namespace

void warn_continuity_gap(mpgdmux_instance* inst, mpgdmux_parser* p, stream_progress& s, int32_t pid,
                         int64_t position) {
    if (!parser_warns(inst, p)) return;
    // Counting comes after the parser_warns test, so a silent parser gathers no gaps and has no
    // total to report.
    const line_cap cap = count_line(s.gaps);
    if (cap == line_cap::write)
        inst->wrn_printf_ex(inst->user, "PID 0x%04X: continuity gap at byte %lld", unsigned(pid), at(position));
    else if (cap == line_cap::last_said)
        inst->wrn_printf_ex(inst->user, "PID 0x%04X: further continuity gaps not shown", unsigned(pid));
}

void warn_sync_found(mpgdmux_instance* inst, mpgdmux_parser* p, int64_t found_at) {
    demux_warnings& w = p->warnings;
    // Cleared ahead of the early return, so a silent parser leaves the out-of-step state too.
    w.sync_lost = 0;
    // A resync at or before the point of loss skipped no bytes: it is neither written nor counted
    // as a loss.
    if (!parser_warns(inst, p) || found_at <= w.sync_lost_at) return;
    const line_cap cap = count_line(w.sync_losses);
    if (cap == line_cap::write)
        inst->wrn_printf_ex(inst->user, "Sync lost at byte %lld, found again at byte %lld", at(w.sync_lost_at),
                            at(found_at));
    else if (cap == line_cap::last_said)
        inst->wrn_printf_ex(inst->user, "Sync lost: further losses not shown");
}

void warn_packet_cut(mpgdmux_instance* inst, mpgdmux_parser* p, stream_progress& s, int32_t pid,
                     int64_t position) {
    if (s.cut_warned || !parser_warns(inst, p)) return;
    s.cut_warned = 1;
    inst->wrn_printf_ex(inst->user, "PID 0x%04X: packet cut by the end of the source at byte %lld", unsigned(pid),
                        at(position));
}

void warn_end_of_source(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if (p->warnings.end_reported || !parser_warns(inst, p)) return;
    leave_packet(p);
    for (int32_t pid = 0; pid < PID_COUNT; ++pid) {
        const route_entry& route = p->pid_table[pid];
        if (route.selected != ROUTE_STREAM) continue;
        stream_progress& s = progress_of(p, route);
        // A PES packet that lost packets to a gap (pes_position -1) is no cut.
        const bool cut = s.pes_position >= 0 &&
                         (s.header_pending || (!s.unbounded && !s.need_start && s.pes_left > 0));
        // A header still being gathered is a cut; past the header, only a packet of announced
        // length with payload still owed is. With pes_left 100 the line is written, with 0 or an
        // unbounded packet it is not.
        if (!cut) continue;
        inst->wrn_printf_ex(inst->user, "PID 0x%04X: PES packet cut by the end of the source at byte %lld",
                            unsigned(pid), at(s.pes_position));
    }
    // Must come last: this call sets end_reported, and the cut packets above are listed only while
    // it is clear.
    warn_counts(inst, p);
}

void warn_counts(mpgdmux_instance* inst, mpgdmux_parser* p) {
    demux_warnings& w = p->warnings;
    if (w.end_reported || !parser_warns(inst, p)) return;
    w.end_reported = 1;
    warn_psi_counts(inst, p);
    // At or below the cap each loss already had its own line, so a total would add nothing.
    if (w.sync_losses > WARNING_LINES_PER_KIND)
        inst->wrn_printf_ex(inst->user, "Sync lost: %lld losses in all", at(w.sync_losses));
    for (int32_t pid = 0; pid < PID_COUNT; ++pid) {
        const route_entry& route = p->pid_table[pid];
        if (route.selected != ROUTE_STREAM) continue;
        const stream_progress& s = progress_of(p, route);
        if (s.gaps > WARNING_LINES_PER_KIND)
            inst->wrn_printf_ex(inst->user, "PID 0x%04X: %lld continuity gaps in all", unsigned(pid),
                                at(s.gaps));
    }
}

namespace {

// Sets bit k and returns whether it was set before, so one call both tests and marks. For k = 0xbd
// that is byte 23, mask 0x20. The caller keeps k within the array.
bool take_bit(uint8_t* bits, int32_t k) {
    const uint8_t mask = uint8_t(1u << (k & 7));
    const bool was = (bits[k >> 3] & mask) != 0;
    bits[k >> 3] |= mask;
    return was;
}

// The stream_ids that carry audio, video and private streams.
bool carries_a_stream(int32_t id) { return id == 0xbd || (id >= 0xc0 && id <= 0xef) || id == 0xfd; }

}  // namespace

void note_new_stream(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t stream_id, int32_t substream_id,
                     int64_t position) {
    demux_warnings& w = p->warnings;
    if (!w.ids_marked) {
        // The sets are filled once, on the first call; the inline test in the header relies on
        // them only after this flag is set.
        w.ids_marked = true;
        // Stream mode has no catalogue, and the library's own readers say
        // nothing: every id counts as known. So do ids that carry no stream.
        const bool silent = inst->streaming_mode || !parser_warns(inst, p);
        for (int32_t id = 0; id < STREAM_ID_COUNT; ++id) {
            if (silent || !carries_a_stream(id)) take_bit(w.stream_ids_seen, id);
            if (silent) take_bit(w.substream_ids_seen, id);
        }
        for (int32_t i = 0; i < inst->file.info.num_programs && i < MAX_PROGRAMS; ++i) {
            const program_record& prog = inst->programs[i];
            for (int32_t k = 0; k < prog.info.num_streams && k < MAX_STREAMS; ++k) {
                const stream_info_struct& info = prog.streams[k].info;
                // A catalogue entry 0xbd/0x80 marks both 0xbd and substream 0x80. A packet of
                // 0xbd/0x81 then finds its bit clear and is reported once.
                take_bit(w.stream_ids_seen, info.stream_id);
                if (info.stream_id == 0xbd && info.substream_id != 0) take_bit(w.substream_ids_seen, info.substream_id);
            }
        }
    }
    if (substream_id < 0) {
        // No parser_warns test is needed here: for a parser silent at the first call the fill set
        // these bits, so this returns.
        if (take_bit(w.stream_ids_seen, stream_id)) return;
        inst->wrn_printf_ex(inst->user, "Stream 0x%02X: stream not in the catalogue at byte %lld", unsigned(stream_id),
                            at(position));
        return;
    }
    if (take_bit(w.substream_ids_seen, substream_id)) return;
    inst->wrn_printf_ex(inst->user, "Stream 0xBD/0x%02X: stream not in the catalogue at byte %lld",
                        unsigned(substream_id), at(position));
}

// Keeps no count or once-only flag: each call writes a line if the parser warns.
void warn_ps_pes_cut(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t stream_id, int64_t position) {
    if (!parser_warns(inst, p)) return;
    inst->wrn_printf_ex(inst->user, "Stream 0x%02X: PES packet cut by the end of the source at byte %lld",
                        unsigned(stream_id), at(position));
}

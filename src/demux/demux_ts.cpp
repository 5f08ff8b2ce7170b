#include "demux/demux_ts.h"

#include <cstring>
#include <optional>

#include "core/bytes.h"
#include "core/start_codes.h"
#include "core/ts_sync.h"
#include "demux/byte_readers.h"
#include "demux/delivery.h"
#include "demux/demux_warnings.h"
#include "demux/ts_psi_watch.h"
#include "demux/pes_header.h"
#include "demux/start_code.h"
#include "demux/stream_progress.h"

namespace {

int32_t flags_result(const mpgdmux_parser* p) {
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    return 0;
}

// Out of step with the packets: moves cur to the sync byte of the next
// packet, searching the window (refilled as the search needs, keeping the
// bytes from the first candidate on). Returns 0 with cur at the sync byte, 1
// on an error, 2 at the end of the data, past the stop position of a time
// stamp measurement, or at the end of the fed bytes in stream mode (the bytes
// from the first candidate on are kept for the next feed).
int32_t search_sync_in_window(mpgdmux_instance* inst, mpgdmux_parser* p) {
    const int32_t extra = inst->ts_extra_bytes;
    // A confirmation looks up to two periods and a time stamp past the first candidate.
    const int32_t need = 2 * (TS_PACKET_BYTES + extra) + 5;
    // A window too small for a confirmation (a host's small read buffer) is
    // searched as it is, as if the source ended there.
    bool window_full = false;
    for (;;) {
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        const int32_t held = window_bytes(p);
        const bool ends = window_full || (!more_may_come(inst) && !source_has_more(inst, p));
        const ts_sync_search s = ts_search_sync(ts_bytes_in_memory{p->cur, held, ends}, extra, TS_NO_SEARCH_LIMIT);
        advance(p, int32_t(s.at));
        if (p->stop_position != 0 && p->position > p->stop_position) {
            p->end_of_data = 1;
            return 2;
        }
        if (s.result == ts_sync_search::found) return 0;
        if (s.result == ts_sync_search::none || more_may_come(inst)) {
            p->end_of_data = 1;
            return 2;
        }
        guard_window(inst, p, need);
        window_full = window_bytes(p) <= held && !more_may_come(inst);
    }
}

enum class confirmation { confirmed, lone, wait, failed };

// cur at a sync byte: the packet is confirmed by the sync byte of the next
// one, or by the end of the source (or of a file of a list, where the window
// ends) coming first. A lone 0x47 in other bytes is not a packet. In stream
// mode the next sync byte is waited for, unless the fed bytes are the last.
confirmation confirm_packet(mpgdmux_instance* inst, mpgdmux_parser* p) {
    const int32_t next = TS_PACKET_BYTES + inst->ts_extra_bytes;
    if (window_bytes(p) <= next && !inst->streaming_mode) {
        guard_window(inst, p, next + 1);
        if (p->error) return confirmation::failed;
    }
    if (window_bytes(p) > next) return p->cur[next] == TS_SYNC_BYTE ? confirmation::confirmed : confirmation::lone;
    return more_may_come(inst) ? confirmation::wait : confirmation::confirmed;
}

// The packets went out of step at position (reported once in step again, if
// they had been in step since the parser was positioned).
void note_sync_lost(mpgdmux_parser* p, int64_t position) {
    demux_warnings& w = p->warnings;
    if (!w.in_sync || w.sync_lost) return;
    w.sync_lost = 1;
    w.sync_lost_at = position;
}

// Reads the next packet header. In step, the sync byte lies ts_extra_bytes
// after cur, whatever the bytes before it hold; otherwise the window is
// searched, and a packet found there is taken only when confirmed. (A multi-file window ends at its file's end, so the window is read
// in place there too; DVD-Video sources, whose every byte passes the cell
// boundary step, are read through the slots.)
int32_t read_packet_header(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* header) {
    const int32_t extra = inst->ts_extra_bytes;
    uint32_t h;
    if (p->pending_code != 0) {
        // Stream mode: the header read before the fed bytes ran out.
        h = p->pending_code;
        p->pending_code = 0;
    } else if (p->reads_title_set) {
        h = inst->next_u32(inst, p);
        if (extra == TS_TIME_CODE_BYTES) h = inst->next_u32(inst, p);
        if (int32_t r = shift_to_sync(inst, p, &h, [](uint32_t w) { return ts_has_sync_byte(w); })) return r;
    } else {
        // File mode: the packet is brought into the window whole (the refill
        // moves on to the next file of a list at the end of one), so that its
        // header is read in place. (Stream mode runs only on whole packets, or
        // drains what is left.)
        if (!inst->streaming_mode && window_bytes(p) < extra + TS_PACKET_BYTES)
            guard_window(inst, p, extra + TS_PACKET_BYTES);
        if (p->error) return 1;
        // Right after a packet taken since the parser was positioned, cur is
        // where that packet ended: a seek cannot have put it on a sync byte,
        // so the byte extra on decides alone. (A time code that begins with
        // 0x47 before a packet cut short by 4 bytes would otherwise look like
        // such a seek, and the packet would be read from its time code.)
        bool in_step = p->warnings.in_sync ? window_bytes(p) > extra && p->cur[extra] == TS_SYNC_BYTE
                                           : ts_in_step(p->cur, window_bytes(p), extra);
        for (;;) {
            if (in_step) {
                advance(p, extra);
                // A packet right after the one before is in step; the first
                // one the parser reads is confirmed like one found by a search.
                if (p->warnings.in_sync) break;
            } else {
                note_sync_lost(p, p->position);
                if (int32_t r = search_sync_in_window(inst, p)) return r;
            }
            const confirmation c = confirm_packet(inst, p);
            if (c == confirmation::confirmed) break;
            if (c == confirmation::failed) return 1;
            if (c == confirmation::wait) {
                // Stream mode: looked at again with the next feed.
                if (in_step) advance(p, -extra);
                p->end_of_data = 1;
                return 2;
            }
            // A lone sync byte: the search goes on from the byte after it.
            note_sync_lost(p, p->position - (in_step ? extra : 0));
            advance(p, 1);
            in_step = false;
        }
        if (p->warnings.sync_lost) warn_sync_found(inst, p, p->position - extra);
        p->warnings.in_sync = 1;
        h = next_u32_fast(inst, p);
    }
    if (p->error || p->end_of_data) return flags_result(p);
    *header = h;
    return 0;
}

// send_routed for the first record of a packet: the first record of a
// stream after a continuity gap is marked.
int32_t send_packet_record(mpgdmux_instance* inst, mpgdmux_parser* p, const route_entry& route, stream_progress& s,
                           packet_part part, packet_info* out) {
    if (!s.after_gap) return routine_result(send_routed(inst, p, route, part, out));
    s.after_gap = 0;
    p->record_flags = PACKET_AFTER_GAP;
    const int32_t r = routine_result(send_routed(inst, p, route, part, out));
    p->record_flags = 0;
    return r;
}

// A PES header has been read (cur at its first payload byte): delivers the
// part of the payload in this packet (the delivery's result), or keeps the
// start for the next packet when the header filled this one (none: nothing to
// deliver here).
std::optional<int32_t> start_pes(mpgdmux_instance* inst, mpgdmux_parser* p, const route_entry& route, stream_progress& s,
                  int32_t pes, packet_info* out) {
    p->pes_payload_length = pes;
    int32_t n;
    if (p->unbounded_pes) {
        s.unbounded = 1;
        p->pes_end = p->packet_end;
        n = int32_t(p->packet_end - p->cur);
    } else {
        s.unbounded = 0;
        p->pes_end = p->cur + pes;
        n = pes < int32_t(p->packet_end - p->cur) ? pes : int32_t(p->packet_end - p->cur);
    }
    n = clamp_to_source(inst, p, n);
    if (n <= 0) {
        if (p->unbounded_pes || pes > 0) {
            s.start_pending = 1;
            s.start_pts = p->pts;
            s.start_dts = p->dts;
        }
        return std::nullopt;
    }
    p->remaining = n;
    return send_packet_record(inst, p, route, s, packet_part::start, out);
}

// The start of a PES header cut by the end of its packet waits for the next
// packet of the PID.
void keep_header_start(mpgdmux_parser* p, stream_progress& s) {
    int32_t n = int32_t(p->packet_end - p->cur);
    if (n > window_bytes(p)) n = window_bytes(p);
    if (n > PES_HEADER_ROOM) n = PES_HEADER_ROOM;
    std::memcpy(p->cut_header.bytes, p->cur, size_t(n));
    p->cut_header.fill = n;
    p->cut_header.pid = p->current_pid;
    p->cut_header.stream_id = p->current_stream_id;
    s.header_pending = 1;
    s.unbounded = 0;
    s.pes_left = 0;
    // Nothing of the PES packet is in progress until its header is whole: the
    // length the cut header gave must not survive the packet's end, or a
    // header that is never completed (replaced by another PID's, not a header
    // after all) would have the PES packet's tail delivered without its start.
    p->pes_end = p->cur;
    advance(p, int32_t(p->packet_end - p->cur) <= window_bytes(p) ? int32_t(p->packet_end - p->cur) : window_bytes(p));
}

// The next packet of a PID whose PES header was cut: completes the header
// and starts the packet. Returns a delivery result, 1/2 for error and end, or
// none to go on.
std::optional<int32_t> finish_header(mpgdmux_instance* inst, mpgdmux_parser* p, const route_entry& route, stream_progress& s,
                      packet_info* out) {
    s.header_pending = 0;
    if (p->cut_header.pid != p->current_pid) return std::nullopt;  // replaced by another PID's header
    int32_t in_packet = int32_t(p->packet_end - p->cur);
    if (in_packet > window_bytes(p)) {
        guard_window(inst, p, in_packet);
        if (p->error) return 1;
        if (in_packet > window_bytes(p)) in_packet = window_bytes(p);
    }
    int32_t have = p->cut_header.fill;
    int32_t n = in_packet < PES_HEADER_ROOM - have ? in_packet : PES_HEADER_ROOM - have;
    std::memcpy(p->cut_header.bytes + have, p->cur, size_t(n));
    pes_fields f;
    int32_t r = read_pes_fields(p->cut_header.bytes, have + n, &f);
    if (r == 0 && n == in_packet && have + n < PES_HEADER_ROOM) {
        p->cut_header.fill = have + n;  // still not whole: one more packet
        s.header_pending = 1;
        advance(p, n);
        return std::nullopt;
    }
    if (r != 1) return std::nullopt;  // not a header after all: the packet is searched as it is
    advance(p, f.header_bytes - have);
    p->current_stream_id = p->cut_header.stream_id;
    p->pts = f.pts >= 0 ? f.pts + source_pts_offset(inst, p) : -1;
    p->dts = f.dts >= 0 ? f.dts + source_pts_offset(inst, p) : -1;
    p->unbounded_pes = f.length == 0 ? 1 : 0;
    int32_t pes = f.length != 0 ? f.length + 2 - f.header_bytes : 0;
    if (!p->unbounded_pes && pes == 0) return std::nullopt;
    return start_pes(inst, p, route, s, pes, out);
}

// Reads the next packet of a selected PID through the reader slots, for every
// packet the continuing-packet step (ts_continuing_packet.h) leaves. False
// when none is in hand: an error, the end of the data (the parser's flags
// say which), or a watched packet of an unselected PID passed.
bool read_next_packet(mpgdmux_instance* inst, mpgdmux_parser* p) {
    for (;;) {
        if (p->error || p->end_of_data) return false;
        // Stream mode: a packet is taken only when it has been fed whole.
        if (more_may_come(inst) && p->pending_code == 0 &&
            window_bytes(p) < inst->ts_extra_bytes + TS_PACKET_BYTES) {
            p->end_of_data = 1;
            return false;
        }
        uint32_t h = 0;
        int32_t r = read_packet_header(inst, p, &h);
        if (r != 0) return false;
        if (more_may_come(inst) && window_bytes(p) < TS_PAYLOAD_BYTES) {
            p->end_of_data = 1;
            p->pending_code = h;
            return false;
        }
        int32_t pid = ts_pid(h);
        bool pusi = ts_payload_unit_start(h);
        int32_t cc = ts_continuity_counter(h);
        int32_t taken = 0;  // bytes of the 184 after the header read so far

        auto pass = [&]() { return skip_bytes_fast(inst, p, TS_PAYLOAD_BYTES - taken); };

        const route_entry& route = p->pid_table[pid];
        if (route.selected != ROUTE_STREAM) {
            // (The packet lies whole in the window in file mode, the only one that watches.)
            if (route.selected == ROUTE_WATCHED && window_bytes(p) >= TS_PAYLOAD_BYTES) {
                watch_packet(inst, p, p->cur - TS_HEADER_BYTES, p->position - TS_HEADER_BYTES);
                // Back to the continuing-packet step, which passes the
                // packets of unselected PIDs faster.
                pass();
                return false;
            }
            if (pass()) return false;
            continue;
        }
        const int64_t packet_position = p->position - TS_HEADER_BYTES;
        if (!p->reads_title_set && window_bytes(p) < TS_PAYLOAD_BYTES && !more_may_come(inst) && !source_has_more(inst, p))
            warn_packet_cut(inst, p, progress_of(p, route), pid, packet_position);
        int32_t adaptation = 0;
        if (ts_has_adaptation_field(h)) {
            adaptation = int32_t(next_byte_fast(inst, p));
            taken = 1;
            if (p->error || p->end_of_data) return false;
            // A length beyond the packet is corrupt: the packet is dropped, its
            // counter is not kept (its header is not to be trusted), and its
            // payload is not looked for past the packet's end.
            if (adaptation > TS_MAX_ADAPTATION_LENGTH) {
                if (pass()) return false;
                continue;
            }
        }
        stream_progress& s = progress_of(p, route);
        // Repeats and gaps are judged against the packet just before on the
        // PID, whether that one was taken or passed: a counter kept from
        // before a gap would make an intact PES start that happens to share
        // it look like a repeat.
        const int32_t previous = s.last_counter;
        s.last_counter = int16_t(cc);
        const bool repeat = previous >= 0 && cc == previous;
        // A counter the muxer declares discontinuous (discontinuity_indicator)
        // is no loss.
        const bool declared = adaptation > 0 && !p->reads_title_set && window_bytes(p) > 0 && (p->cur[0] & 0x80) != 0;
        if (previous >= 0 && !repeat && cc != ts_next_continuity_counter(previous) && !declared) {
            // Packets were lost: the ones after the gap are delivered as any
            // others, the first record after it marked. A PES header waiting
            // for its rest cannot be completed.
            warn_continuity_gap(inst, p, s, pid, packet_position);
            s.after_gap = 1;
            s.header_pending = 0;
            s.pes_position = -1;  // its length no longer tells where it ends
        }
        bool need_start = s.need_start || (!s.unbounded && s.pes_left == 0 && !s.header_pending);
        if (need_start && !pusi) {
            if (pass()) return false;
            continue;
        }
        if (repeat) {
            if (pass()) return false;
            continue;
        }
        s.need_start = 0;
        p->current_pid = pid;
        if (adaptation > 0) {
            if (skip_bytes_fast(inst, p, adaptation)) return false;
            taken += adaptation;
        }
        if (!ts_has_payload(h) || taken >= TS_PAYLOAD_BYTES) {
            // No payload: adaptation field only (or a reserved control value).
            if (pass()) return false;
            p->current_pid = -1;
            continue;
        }
        int32_t a = taken;
        p->packet_end = p->cur + (TS_PAYLOAD_BYTES - a);
        if (pusi) {
            // A PES packet starts here; until its header is read the stream
            // has nothing in progress.
            p->pes_end = p->cur;
            s.unbounded = 0;
            s.pes_left = 0;
            s.start_pending = 0;
            s.header_pending = 0;
            s.pes_position = packet_position;
        } else if (s.unbounded) {
            p->pes_end = p->packet_end;
        } else {
            p->pes_end = p->cur + s.pes_left;
        }
        p->unbounded_pes = s.unbounded;
        p->packet_position = packet_position;
        return true;
    }
}

}  // namespace

namespace {

// The routine's way to its next record.
int32_t next_record(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    p->pts = -1;
    if (p->remaining != 0) return routine_result(send_routed(inst, p, p->continue_route, packet_part::rest, out));
    for (;;) {
        // Each turn starts without a time stamp: one read from a header that
        // was not delivered (cut, empty, kept for the next packet) belongs to
        // no later record.
        p->pts = -1;
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        if (!p->cur || p->cur >= p->packet_end || p->current_pid < 0) {
            leave_packet(p);
            if (!read_next_packet(inst, p)) {
                if (p->error) return 1;
                if (p->end_of_data) return 2;
                return 0;  // a watched packet passed: no record
            }
            const route_entry& route = p->pid_table[p->current_pid];
            stream_progress& s = progress_of(p, route);
            if (s.header_pending) {
                if (const std::optional<int32_t> h = finish_header(inst, p, route, s, out)) return *h;
                continue;
            }
            if (p->cur < p->pes_end) {
                uint8_t* end = p->pes_end < p->packet_end ? p->pes_end : p->packet_end;
                int32_t n = clamp_to_source(inst, p, int32_t(end - p->cur));
                if (n > 0) {
                    packet_part part = packet_part::rest;
                    if (s.start_pending) {
                        // The PES header filled its packet: this is the first record.
                        part = packet_part::start;
                        p->pts = s.start_pts;
                        p->dts = s.start_dts;
                        s.start_pending = 0;
                    }
                    p->remaining = n;
                    return send_packet_record(inst, p, route, s, part, out);
                }
            }
        }
        uint32_t code = 0;
        int32_t r = next_start_code_in_packet(inst, p, &code);
        if (r == NO_CODE_IN_PACKET) continue;
        if (r != 0) return r;
        const route_entry& route = p->pid_table[p->current_pid];
        stream_progress& s = progress_of(p, route);
        uint32_t id = code & 0xff;
        if (code == SYSTEM_HEADER || code == PADDING_STREAM) {
            // System header or padding: nothing of it is delivered.
            s.unbounded = 0;
            p->pes_end = p->cur;
            if (int32_t k = inst->skip_bytes(inst, p, int32_t(p->packet_end - p->cur))) return k;
            continue;
        }
        if (pes_without_header_extension(id)) {
            p->current_stream_id = int32_t(id);
            if (p->packet_end - p->cur < 2) {
                if (int32_t k = inst->skip_bytes(inst, p, int32_t(p->packet_end - p->cur))) return k;
                continue;
            }
            int32_t length = int32_t(inst->next_u16(inst, p));
            if (p->error || p->end_of_data) return flags_result(p);
            // Reassembled like a PES packet: the rest comes in later packets.
            s.unbounded = 0;
            p->unbounded_pes = 0;
            p->pes_end = p->cur + length;
            p->pes_payload_length = length;
            int32_t n = length < int32_t(p->packet_end - p->cur) ? length : int32_t(p->packet_end - p->cur);
            n = clamp_to_source(inst, p, n);
            if (n <= 0) continue;
            p->remaining = n;
            return send_packet_record(inst, p, route, s, packet_part::start, out);
        }
        if (code < PACK_START) continue;
        p->current_stream_id = int32_t(id);
        const uint8_t* limit = p->packet_end < p->window_end ? p->packet_end : p->window_end;
        const pes_header_read header = parse_pes_header(inst, p, limit);
        if (header.outcome == pes_outcome::end) return 2;
        if (header.outcome == pes_outcome::cut) {
            keep_header_start(p, s);
            continue;
        }
        if (header.outcome == pes_outcome::not_taken) continue;
        if (header.outcome == pes_outcome::failed) return 1;
        const int32_t pes = header.payload;
        if (!p->unbounded_pes && pes == 0) continue;  // an empty PES packet
        if (const std::optional<int32_t> d = start_pes(inst, p, route, s, pes, out)) return *d;
    }
}

}  // namespace

// Every packet the continuing-packet step (ts_continuing_packet.h) leaves
// comes here: PES starts, the rest of a packet after its PES packet ended,
// packets cut by the window end, multi-file and DVD-Video sources; and any
// packet at all, when the routine is called without that step first.
int32_t demux_transport_stream(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    const int32_t r = next_record(inst, p, out);
    const bool stopped = p->stop_position != 0 && p->position > p->stop_position;
    if (r == 2 && !stopped && !more_may_come(inst) && !source_has_more(inst, p)) warn_end_of_source(inst, p);
    return r;
}

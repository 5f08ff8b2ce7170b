#include "demux/demux_ts.h"

#include "demux/byte_readers.h"
#include "demux/delivery.h"
#include "demux/pes_header.h"
#include "demux/start_code.h"
#include "demux/stream_progress.h"

namespace {

constexpr uint32_t SYNC_BYTE = 0x47;

int32_t flags_result(const mpgdmux_parser* p) {
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    return 0;
}

// Reads the next packet header, searching for the sync byte byte by byte.
int32_t read_header(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* header) {
    uint32_t h;
    if (p->pending_code != 0) {
        h = p->pending_code;
        p->pending_code = 0;
    } else {
        h = inst->next_u32(inst, p);
        if ((h >> 24) != SYNC_BYTE && inst->ts_extra_bytes == 4) h = inst->next_u32(inst, p);
    }
    while ((h >> 24) != SYNC_BYTE) {
        if (p->error) return 1;
        if (p->end_of_data) break;
        if (p->stop_position != 0 && p->position > p->stop_position) {
            p->end_of_data = 1;
            return 2;
        }
        h = (h << 8) | inst->next_byte(inst, p);
    }
    if (p->error || p->end_of_data) return flags_result(p);
    *header = h;
    return 0;
}

}  // namespace

int32_t next_ts_packet(mpgdmux_instance* inst, mpgdmux_parser* p) {
    leave_packet(p);
    for (;;) {
        if (p->error || p->end_of_data) return flags_result(p);
        // Stream mode: a packet is taken only when it has been fed whole.
        if (more_may_come(inst) && p->pending_code == 0 &&
            window_bytes(p) < inst->ts_extra_bytes + TS_PACKET_BYTES) {
            p->end_of_data = 1;
            return 2;
        }
        uint32_t h = 0;
        int32_t r = read_header(inst, p, &h);
        if (r != 0) return r;
        if (more_may_come(inst) && window_bytes(p) < TS_PAYLOAD_BYTES) {
            p->end_of_data = 1;
            p->pending_code = h;
            return 2;
        }
        int32_t pid = int32_t((h >> 8) & 0x1fff);
        bool pusi = (h & 0x400000u) != 0;
        int32_t cc = int32_t(h & 0xf);
        uint32_t afc = (h >> 4) & 3;
        int32_t taken = 0;  // bytes of the 184 after the header read so far

        auto pass = [&]() { return inst->skip_bytes(inst, p, TS_PAYLOAD_BYTES - taken); };

        const route_entry& route = p->pid_table[pid];
        if (!route.selected) {
            if (int32_t k = pass()) return k;
            continue;
        }
        int32_t adaptation = 0;
        if (afc & 2) {
            adaptation = int32_t(inst->next_byte(inst, p));
            taken = 1;
            if (p->error || p->end_of_data) return flags_result(p);
            // A length beyond the packet is corrupt: the packet is dropped, and
            // its payload is not looked for past the packet's end.
            if (adaptation > TS_MAX_ADAPTATION_LENGTH) {
                if (int32_t k = pass()) return k;
                continue;
            }
        }
        stream_progress& s = progress_of(p, route);
        bool need_start = s.need_start || (!s.unbounded && s.pes_left == 0);
        if (need_start && !pusi) {
            if (int32_t k = pass()) return k;
            continue;
        }
        if (s.last_counter >= 0 && cc == s.last_counter) {  // a repeated packet
            if (int32_t k = pass()) return k;
            continue;
        }
        if (s.last_counter >= 0 && cc != ((s.last_counter + 1) & 15) && !pusi) {  // a discontinuity
            s.need_start = 1;
            if (int32_t k = pass()) return k;
            continue;
        }
        s.need_start = 0;
        s.last_counter = int16_t(cc);
        p->current_pid = pid;
        if (adaptation > 0) {
            if (int32_t k = inst->skip_bytes(inst, p, adaptation)) return k;
            taken += adaptation;
        }
        if (!(afc & 1) || taken >= TS_PAYLOAD_BYTES) {
            // No payload: adaptation field only (or a reserved control value).
            if (int32_t k = pass()) return k;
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
        } else if (s.unbounded) {
            p->pes_end = p->packet_end;
        } else {
            p->pes_end = p->cur + s.pes_left;
        }
        p->unbounded_pes = s.unbounded;
        p->packet_position = p->position - a - 4;
        return 0;
    }
}

int32_t demux_transport_stream(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    p->pts = -1;
    if (p->remaining != 0) return send_routed(inst, p, p->continue_route, 0, out);
    for (;;) {
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        if (!p->cur || p->cur >= p->packet_end || p->current_pid < 0) {
            next_ts_packet(inst, p);
            if (p->error) return 1;
            if (p->end_of_data) return 2;
            if (p->cur < p->pes_end) {
                const route_entry& route = p->pid_table[p->current_pid];
                stream_progress& s = progress_of(p, route);
                uint8_t* end = p->pes_end < p->packet_end ? p->pes_end : p->packet_end;
                int32_t n = clamp_to_source(inst, p, int32_t(end - p->cur));
                if (n > 0) {
                    int32_t at_start = 0;
                    if (s.start_pending) {
                        // The PES header filled its packet: this is the first record.
                        at_start = 1;
                        p->pts = s.start_pts;
                        s.start_pending = 0;
                    }
                    p->remaining = n;
                    return send_routed(inst, p, route, at_start, out);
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
        if (code == 0x1bb || code == 0x1be) {
            // System header or padding: nothing of it is delivered.
            s.unbounded = 0;
            p->pes_end = p->cur;
            if (int32_t k = inst->skip_bytes(inst, p, int32_t(p->packet_end - p->cur))) return k;
            continue;
        }
        if (id == 0xbc || id == 0xbf || id == 0xf0 || id == 0xf1 || id == 0xf2 || id == 0xf8 || id == 0xff) {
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
            return send_routed(inst, p, route, 1, out);
        }
        if (code < 0x1ba) continue;
        p->current_stream_id = int32_t(id);
        const uint8_t* limit = p->packet_end < p->window_end ? p->packet_end : p->window_end;
        int32_t pes = parse_pes_header(inst, p, limit);
        if (pes == PES_END) return 2;
        if (pes == PES_NOT_TAKEN) continue;
        if (pes < 0) return 1;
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
            }
            continue;
        }
        p->remaining = n;
        return send_routed(inst, p, route, 1, out);
    }
}

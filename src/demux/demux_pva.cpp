#include "demux/demux_pva.h"

#include "demux/byte_readers.h"
#include "demux/delivery.h"
#include "demux/pes_header.h"
#include "demux/start_code.h"
#include "demux/stream_progress.h"

namespace {

constexpr uint32_t PVA_SYNC = 0x4156;  // "AV"
constexpr uint32_t PVA_FLAG_PTS = 0x10;
// Header bytes after the sync word, stream number and counter: one unread
// byte, the flags, the length and a video time stamp; and one payload byte,
// so that the record that carries the time stamp is not empty.
constexpr int32_t PVA_HEADER_REST = 9;

int32_t flags_result(const mpgdmux_parser* p) {
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    return 0;
}

}  // namespace

int32_t next_pva_packet(mpgdmux_instance* inst, mpgdmux_parser* p) {
    leave_packet(p);
    p->pts = -1;
    while (!p->error && !p->end_of_data) {
        // Stream mode: a header word cut by the end of the fed bytes waits whole.
        if (more_may_come(inst) && window_bytes(p) < 4) {
            p->end_of_data = 1;
            return 2;
        }
        uint32_t w = inst->next_u32(inst, p);
        if (int32_t r = shift_to_sync(inst, p, &w, [](uint32_t v) { return (v >> 16) == PVA_SYNC; })) return r;
        if (p->error || p->end_of_data) return flags_result(p);
        // Stream mode: a header cut by the end of the fed bytes is read again,
        // whole, after the next feed (the 4 bytes read are still in the window).
        if (more_may_come(inst) && window_bytes(p) < PVA_HEADER_REST) {
            p->cur -= 4;
            p->position -= 4;
            p->end_of_data = 1;
            return 2;
        }
        int32_t s = int32_t((w >> 8) & 0xff);
        int32_t c = int32_t(w & 0xff);
        const route_entry& route = p->pid_table[s];
        inst->next_byte(inst, p);
        uint32_t f = inst->next_byte(inst, p);
        int32_t length = int32_t(inst->next_u16(inst, p));
        if (p->error || p->end_of_data) return flags_result(p);
        if (!route.selected) {
            if (int32_t k = inst->skip_bytes(inst, p, length)) return k;
            continue;
        }
        stream_progress& st = progress_of(p, route);
        // A counter of 0 is never taken for a repeat.
        if (st.last_counter > 0 && c == st.last_counter) {
            if (int32_t k = inst->skip_bytes(inst, p, length)) return k;
            continue;
        }
        st.last_counter = int16_t(c);
        p->current_pid = s;
        int32_t h = 8;
        if (s == PVA_VIDEO && (f & PVA_FLAG_PTS)) {
            uint32_t stamp = inst->next_u32(inst, p);
            if (p->error || p->end_of_data) return flags_result(p);
            p->pts = int64_t(stamp) * 300;
            p->dts = -1;
            length -= 4;
            h = 12;
            if (length < 0) length = 0;
        }
        p->packet_end = p->cur + length;
        if (s == PVA_AUDIO) {
            if (f & PVA_FLAG_PTS) {
                p->pes_end = p->cur;  // a PES packet starts in this packet
                st.unbounded = 0;
                st.pes_left = 0;
                p->packet_position = p->position - h;
            } else {
                p->pes_end = p->cur + (st.unbounded ? 0 : st.pes_left);
                if (f & 3) p->packet_position = p->position - h;
            }
            st.unbounded = 0;
        } else {
            p->pes_end = p->packet_end;
            st.unbounded = 1;
            if (f & PVA_FLAG_PTS) p->packet_position = p->position - h;
        }
        return 0;
    }
    return flags_result(p);
}

int32_t demux_pva(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    p->pts = -1;
    if (p->remaining != 0) return routine_result(send_routed(inst, p, p->continue_route, packet_part::rest, out));
    for (;;) {
        // A time stamp of a header not delivered on an earlier turn is no
        // later record's (next_pva_packet sets a video packet's own).
        p->pts = -1;
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        if (!p->cur || p->cur >= p->packet_end || p->current_pid < 0) {
            next_pva_packet(inst, p);
            if (p->error) return 1;
            if (p->end_of_data) return 2;
            if (p->cur < p->pes_end) {
                // Video data, or audio that continues a PES packet: the whole
                // packet data in one record.
                int32_t n = clamp_to_source(inst, p, int32_t(p->packet_end - p->cur));
                if (n > 0) {
                    p->remaining = n;
                    return routine_result(send_routed(inst, p, p->pid_table[p->current_pid], packet_part::rest, out));
                }
                continue;
            }
        }
        // The search stays inside this packet's data.
        uint32_t code = 0;
        int32_t r = next_start_code_in_packet(inst, p, &code);
        if (r == NO_CODE_IN_PACKET) continue;
        if (r != 0) return r;
        if (code < 0x1c0 || code > 0x1df) continue;
        p->current_stream_id = int32_t(code & 0xff);
        const uint8_t* limit = p->packet_end < p->window_end ? p->packet_end : p->window_end;
        const pes_header_read header = parse_pes_header(inst, p, limit);
        if (header.outcome == pes_outcome::end) return 2;
        if (header.outcome == pes_outcome::failed) return 1;
        if (header.outcome != pes_outcome::taken || header.payload == 0) continue;
        const int32_t pes = header.payload;
        const route_entry& route = p->pid_table[p->current_pid];
        stream_progress& st = progress_of(p, route);
        st.unbounded = 0;
        p->pes_payload_length = pes;
        p->pes_end = p->cur + pes;
        int32_t n = pes < int32_t(p->packet_end - p->cur) ? pes : int32_t(p->packet_end - p->cur);
        n = clamp_to_source(inst, p, n);
        if (n <= 0) continue;
        p->remaining = n;
        return routine_result(send_routed(inst, p, route, packet_part::start, out));
    }
}

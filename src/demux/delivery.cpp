#include "demux/delivery.h"

#include <cstring>

#include "core/resources.h"
#include "demux/byte_readers.h"
#include "demux/start_code.h"
#include "input/read_buffer.h"

namespace {

// Pull delivery refills only when fewer than this many unread bytes remain.
constexpr int32_t PULL_REFILL_BELOW = 32;

// The unbounded PES marker (00 00 01 stream_id) is four bytes; a window keeps
// three back so that a marker cut by its end is found after the refill.
constexpr int32_t MARKER_TAIL = 3;

void start_record(packet_info& r, const mpgdmux_parser* p) {
    clear_record(&r);
    r.packet_position = p->packet_position;
    r.pts = p->pts;
    r.flags = p->record_flags;
}

// Header bytes taken off the front of the first record of a packet, by the
// stream's kind: AES3 and HDMV LPCM carry a 4-byte audio header, DVD
// AC-3/DTS/SDDS their 3 bytes after the substream id, DVD LPCM 6.
void take_header_bytes(mpgdmux_instance* inst, mpgdmux_parser* p, const stream_record& s, packet_info& r) {
    int32_t kind = s.info.stream_kind;
    uint8_t substream = s.info.substream_id;
    int32_t take = 0;
    uint32_t flags = PACKET_HEADER_BYTES;
    int32_t at = 0;
    if (kind == STREAM_KIND_AES3 || kind == STREAM_KIND_HDMV_LPCM) {
        take = 4;
        r.audio_payload_size = p->pes_payload_length - 4;
    } else if (substream != 0 &&
               (kind == STREAM_KIND_AC3 || kind == STREAM_KIND_DTS || kind == STREAM_KIND_SDDS)) {
        r.header[at++] = substream;
        take = 3;
    } else if (substream != 0 && kind == STREAM_KIND_DVD_LPCM) {
        r.header[at++] = substream;
        take = 6;
        flags |= PACKET_LPCM_HEADER;
    } else if (substream != 0 && kind == STREAM_KIND_SUBPICTURE) {
        r.header[at++] = substream;
    } else {
        return;
    }
    // A packet shorter than its header gives what it has.
    if (take > p->remaining) take = p->remaining;
    for (int32_t i = 0; i < take; ++i) r.header[at++] = uint8_t(inst->next_byte(inst, p));
    p->remaining -= take;
    r.header_size = uint8_t(at);
    r.flags |= flags;
}

delivery send_record(bufstream* out, packet_info& r) {
    return out->aux_message(out, 0, AUX_PACKET_INFO, &r, int32_t(sizeof r)) != 0 ? delivery::failed : delivery::made;
}

// A pull-mode output is asked for records by its consumer; a caller without a
// record to fill (mpegDemuxPush) can hand nothing out, and in file mode the
// output's aux_message is pull_packet itself. Stream mode delivers by copy.
bool pull_mode(const mpgdmux_instance* inst, const stream_record& s) {
    return s.copy_limit == 0 && !inst->streaming_mode;
}

void hand_out(mpgdmux_parser* p, packet_info& r, const uint8_t* data, int32_t size, packet_info* out) {
    r.data = data;
    r.size = size;
    if (out) {
        std::memcpy(out, &r, sizeof r);
        p->handed_out = size;
        p->record_ready = 1;
    } else {
        advance(p, size);  // no consumer to hand the bytes to: pass them over
    }
}

}  // namespace

delivery send_downstream(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                         packet_part part, packet_info* out) {
    stream_record& s = stream_at(inst, program, stream);
    p->continue_route = route_entry{1, uint8_t(program), uint8_t(stream), 0};
    if (!s.out_bufstream) {
        // Pass the payload over: searching it for start codes would take
        // bytes of the payload for headers.
        int32_t n = p->remaining > 0 ? p->remaining : 0;
        p->remaining = 0;
        int32_t r = n > 0 ? inst->skip_bytes(inst, p, n) : 0;
        return r == 2 ? delivery::end_of_data : (r != 0 ? delivery::failed : delivery::made);
    }
    if (p->remaining < 1) {
        report_error(inst, "send_downstream, invalid packet_len %d", p->remaining);
        return delivery::failed;
    }
    packet_info r;
    start_record(r, p);
    if (part == packet_part::start) take_header_bytes(inst, p, s, r);
    if (p->error) return delivery::failed;
    r.payload_position = p->position;
    mark_pes_start(p, part, &r);

    if (!pull_mode(inst, s)) {
        int32_t n = p->remaining;
        int32_t delivered = 0;
        while (n > 0) {
            if (p->error) return delivery::failed;
            if (window_bytes(p) == 0) {
                if (p->end_of_data) break;
                refill_window(inst, p, 0);
                if (p->error) return delivery::failed;
                if (window_bytes(p) == 0) {
                    p->end_of_data = 1;
                    break;
                }
            }
            int32_t chunk = window_bytes(p);
            if (chunk > n) chunk = n;
            if (s.out_bufstream->put_bytes(s.out_bufstream, p->cur, chunk) != chunk)
                return copy_refused(inst, p, chunk);
            advance(p, chunk);
            delivered += chunk;
            n -= chunk;
        }
        // The bytes written are gone from the window whatever aux_message
        // answers, so remaining follows them.
        p->remaining -= delivered;
        r.size = delivered;
        if (delivered == 0 && r.header_size == 0 && p->end_of_data) return delivery::end_of_data;
        return send_record(s.out_bufstream, r);
    }

    int32_t avail = window_bytes(p);
    if (avail < PULL_REFILL_BELOW && avail < p->remaining && source_has_more(inst, p)) {
        refill_window(inst, p, avail);
        if (p->error) return delivery::failed;
        avail = window_bytes(p);
    }
    if (avail == 0 && r.header_size == 0) {
        p->end_of_data = 1;
        return delivery::end_of_data;
    }
    int32_t size = p->remaining < avail ? p->remaining : avail;
    hand_out(p, r, p->cur, size, out);
    p->remaining -= size;
    return delivery::made;
}

delivery send_nav_data(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                       const uint8_t* bytes, int32_t count, packet_info* out) {
    stream_record& s = stream_at(inst, program, stream);
    if (!s.out_bufstream) return delivery::made;
    packet_info r;
    std::memset(&r, 0, sizeof r);
    r.pts = -1;
    r.packet_position = p->packet_position;
    r.payload_position = p->position;
    r.size = count;
    if (!pull_mode(inst, s)) {
        if (s.out_bufstream->put_bytes(s.out_bufstream, bytes, count) != count)
            return copy_refused(inst, p, count);
        return send_record(s.out_bufstream, r);
    }
    // The bytes are in nav_buffer and already consumed: nothing to hand out.
    r.data = bytes;
    if (out) {
        std::memcpy(out, &r, sizeof r);
        p->record_ready = 1;
    }
    return delivery::made;
}

delivery send_unbounded(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                        packet_part part, packet_info* out) {
    stream_record& s = stream_at(inst, program, stream);
    if (!s.out_bufstream) {
        // Nothing attached: the next start code search passes the payload.
        p->unbounded_complete = 1;
        return delivery::made;
    }
    packet_info r;
    std::memset(&r, 0, sizeof r);
    r.pts = part == packet_part::start ? p->pts : -1;
    r.packet_position = p->packet_position;
    r.payload_position = p->position;
    mark_pes_start(p, part, &r);
    const uint8_t marker[4] = {0, 0, 1, s.info.stream_id};

    // Finds the marker in the window. The last MARKER_TAIL bytes are kept back
    // unless the window reaches the true end of the source, where they are
    // payload. Returns the bytes before the marker (or the usable span).
    auto scan = [&](int32_t limit, bool& found, bool& at_end) {
        int32_t avail = window_bytes(p);
        at_end = !source_has_more(inst, p) && !more_may_come(inst);
        int32_t span = at_end ? avail : avail - MARKER_TAIL;
        if (span > limit) span = limit;
        found = false;
        if (span <= 0) return int32_t(0);
        // Offsets whose four bytes all lie in the window: j + 4 <= avail.
        int32_t j = find_marker(p->cur, span < avail - 3 ? span : avail - 3, marker[3]);
        if (j >= 0) {
            found = true;
            return j;
        }
        return span;
    };

    if (!pull_mode(inst, s)) {
        if (s.copy_limit < 0) {
            // Nothing may be copied: pass the packet by, without an empty record.
            p->unbounded_complete = 1;
            return delivery::nothing;
        }
        int32_t total = 0;
        bool found = false;
        bool at_end = false;
        while (total < s.copy_limit && !found && !p->error && !p->end_of_data) {
            int32_t j = scan(s.copy_limit - total, found, at_end);
            if (j > 0) {
                if (s.out_bufstream->put_bytes(s.out_bufstream, p->cur, j) != j)
                    return copy_refused(inst, p, j);
                advance(p, j);
                total += j;
            }
            if (found) break;
            if (at_end) {
                if (window_bytes(p) == 0) found = true;  // the packet ends with the source
                break;
            }
            if (total < s.copy_limit) {
                refill_window(inst, p, window_bytes(p));
                if (p->error) return delivery::failed;
            }
        }
        if (found) p->unbounded_complete = 1;
        if (p->error) return delivery::failed;
        if (total == 0) return found ? delivery::nothing : (p->end_of_data ? delivery::end_of_data : delivery::nothing);
        r.size = total;
        return send_record(s.out_bufstream, r);
    }

    bool found = false;
    bool at_end = false;
    int32_t j = scan(0x7fffffff, found, at_end);
    if (!found && !at_end && window_bytes(p) - MARKER_TAIL < PULL_REFILL_BELOW) {
        refill_window(inst, p, window_bytes(p));
        if (p->error) return delivery::failed;
        j = scan(0x7fffffff, found, at_end);
    }
    if (at_end && j == window_bytes(p)) found = true;  // the tail of the source ends the packet
    if (found) p->unbounded_complete = 1;
    if (j <= 0) {
        if (found) return delivery::nothing;
        p->end_of_data = 1;
        return delivery::end_of_data;
    }
    hand_out(p, r, p->cur, j, out);
    return delivery::made;
}

// The transport stream step most packets take: a packet that continues its
// PES packet, delivered straight from the window. The host's push and pull
// calls run it once per 188 bytes in line (run_routine.h), so it is kept free
// of calls but the host's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/instance.h"
#include "core/ts_packet.h"
#include "core/ts_sync.h"
#include "demux/byte_readers.h"
#include "demux/delivery.h"
#include "demux/stream_progress.h"

enum class continuing_packet : int32_t {
    not_taken = -1,  // left to the routine, nothing changed but unselected packets passed
    delivered = 0,
    failed = 1,
};

static_assert(offsetof(mpgdmux_parser, reads_title_set) == offsetof(mpgdmux_parser, reads_file_list) + 1);
static_assert(offsetof(stream_progress, start_pending) == offsetof(stream_progress, need_start) + 1 &&
              offsetof(stream_progress, header_pending) == offsetof(stream_progress, need_start) + 2 &&
              offsetof(stream_progress, after_gap) == offsetof(stream_progress, need_start) + 3);

// The packets most of a stream is made of are read and delivered here in one
// step: in sync, whole in the window, of a selected PID, continuing its PES
// packet in order, with payload, for an output in copy delivery (or in pull
// delivery with a record to fill). Everything is decided before anything
// changes, so a packet this step does not take is left to the routine with
// only packets of unselected PIDs passed over, as the routine passes them.
// The state it leaves is the one the routine leaves, except that a
// packet whose payload went out whole is left at once (its PES bytes still to
// come stored, current_pid cleared), which the next step would do first.
//
// EXTRA is ts_extra_bytes (0, or 4 with 192-byte packets), fixed per stream:
// each period has its own copy of the step, with its offsets constant.
template <int32_t EXTRA>
[[gnu::always_inline]] inline continuing_packet deliver_continuing_packet_of(mpgdmux_instance* inst,
                                                                           mpgdmux_parser* p, packet_info* out) {
    // handed_out: bytes of a pull record not yet consumed (a push between two
    // pulls), which the routine deals with.
    // The two reading modes lie side by side: one load tests both.
    uint16_t reading_modes;
    std::memcpy(&reading_modes, &p->reads_file_list, sizeof reading_modes);
    if ((p->remaining | p->handed_out | p->error | p->end_of_data | int32_t(p->pending_code) | reading_modes) != 0 ||
        !p->cur)
        return continuing_packet::not_taken;
    if (p->current_pid >= 0) {
        if (p->cur < p->packet_end) return continuing_packet::not_taken;  // the rest of the packet is searched
        leave_packet(p);
    }
    constexpr int32_t extra = EXTRA;
    // In step, the sync byte lies extra bytes after the packet's start,
    // whatever those bytes hold (a time stamp can begin with 0x47 too); a
    // packet out of step (ts_in_step) is searched for by the routine.
    const int32_t header = TS_HEADER_BYTES + extra;
    const route_entry* route;
    uint32_t h;
    for (;;) {
        const uint8_t* c = p->cur;
        // The packet, up to 4 bytes before its sync byte, and one byte more:
        // passing it never lands on the window end, where the slots would refill.
        if (p->window_end - c < extra + TS_PACKET_BYTES + 5) return continuing_packet::not_taken;
        h = be32(c + extra);
        if (!ts_has_sync_byte(h)) return continuing_packet::not_taken;
        if (extra != 0 && c[0] == TS_SYNC_BYTE && !ts_in_step(c, p->window_end - c, extra)) return continuing_packet::not_taken;
        route = &p->pid_table[ts_pid(h)];
        if (route->selected) break;  // a selected stream, or a watched PID (the routine looks at it)
        advance(p, header + TS_PAYLOAD_BYTES);
    }
    // A PES start, or no payload: the routine.
    if (!ts_continues_unit(h)) return continuing_packet::not_taken;
    int32_t taken = 0;
    if (ts_has_adaptation_field(h)) {
        taken = 1 + p->cur[header];
        if (taken >= TS_PAYLOAD_BYTES) return continuing_packet::not_taken;
    }
    const route_entry entry = *route;
    stream_progress& s = progress_of(p, entry);
    const stream_record* rec = s.record;
    if (!rec) return continuing_packet::not_taken;
    bufstream* bs = rec->out_bufstream;
    const bool copy = (rec->copy_limit | inst->streaming_mode) != 0;
    if (!bs || (!copy && !out)) return continuing_packet::not_taken;
    // The four flags that leave a packet to the routine lie side by side:
    // need_start, start_pending, header_pending, after_gap. One load tests them.
    uint32_t waiting;
    std::memcpy(&waiting, &s.need_start, sizeof waiting);
    if (waiting != 0) return continuing_packet::not_taken;
    const bool unbounded = s.unbounded != 0;
    const int32_t pes_left = s.pes_left;
    if (!unbounded && pes_left == 0) return continuing_packet::not_taken;
    // In order: the packet's counter is the last one plus 1, modulo 16.
    if (s.last_counter >= 0 && ((h - uint32_t(s.last_counter) - 1) & 0xfu) != 0)
        return continuing_packet::not_taken;

    const int32_t in_packet = TS_PAYLOAD_BYTES - taken;
    int32_t n = (unbounded || pes_left >= in_packet) ? in_packet : pes_left;
    uint8_t* payload = p->cur + header + taken;
    const int64_t payload_position = p->position + header + taken;
    const int64_t source_left = inst->total_size - payload_position;
    if (n > source_left && (inst->streaming_mode | int32_t(p->reads_title_set)) == 0) {
        if (source_left <= 0) return continuing_packet::not_taken;  // the source ends first
        n = int32_t(source_left);
    }

    s.last_counter = int16_t(ts_continuity_counter(h));
    p->continue_route = entry;
    const int64_t packet_position = payload_position - taken - TS_HEADER_BYTES;
    if (n == in_packet) {
        // The payload goes out whole: the packet is left now. Its position,
        // its end and its PES packet's end are read again only once another
        // packet has set them.
        if (!unbounded) s.pes_left = pes_left - n;
        p->current_pid = -1;
    } else {
        p->current_pid = ts_pid(h);
        p->packet_position = packet_position;
        p->packet_end = payload + in_packet;
        p->pes_end = unbounded ? payload + in_packet : payload + pes_left;
        p->unbounded_pes = unbounded ? 1 : 0;
    }
    packet_info* r = out;
    packet_info local;
    if (copy) r = &local;
    clear_record(r);
    r->packet_position = packet_position;
    r->pts = -1;
    r->payload_position = payload_position;
    r->size = n;
    if (!copy) {
        p->cur = payload;
        p->position = payload_position;
        r->data = payload;
        p->handed_out = n;
        p->record_ready = 1;
        return continuing_packet::delivered;
    }
    // Moved past the payload before the host sees it, and back if it refuses.
    p->cur = payload + n;
    p->position = payload_position + n;
    if (bs->put_bytes(bs, payload, n) != n) {
        // Left as the general delivery leaves a refused payload.
        advance(p, -n);
        p->remaining = n;
        p->packet_position = packet_position;
        copy_refused(inst, p, n);
        return continuing_packet::failed;
    }
    return bs->aux_message(bs, 0, AUX_PACKET_INFO, &local, int32_t(sizeof local)) != 0 ? continuing_packet::failed
                                                                                      : continuing_packet::delivered;
}

[[gnu::always_inline]] inline continuing_packet deliver_continuing_packet(mpgdmux_instance* inst, mpgdmux_parser* p,
                                                                        packet_info* out) {
    return inst->ts_extra_bytes == TS_TIME_CODE_BYTES ? deliver_continuing_packet_of<TS_TIME_CODE_BYTES>(inst, p, out)
                                                      : deliver_continuing_packet_of<0>(inst, p, out);
}

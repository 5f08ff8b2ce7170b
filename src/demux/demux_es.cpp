#include "demux/demux_es.h"

#include "core/ac3_frame_sizes.h"
#include "demux/byte_readers.h"
#include "demux/delivery.h"
#include "input/read_buffer.h"

namespace {

// Below this many unread bytes the window is refilled before a delivery.
constexpr int32_t ES_REFILL_BELOW = 32;
constexpr int32_t AC3_PREFIX_BYTES = 16;
constexpr uint32_t AC3_SYNC = 0x0b77;
constexpr int32_t AC3_HEADER_BYTES = 6;  // sync word, crc1, fscod/frmsizecod (and the byte after it)

// The unread bytes of the window that belong to the stream: a trailing tag
// (data_end) is not the stream's.
int32_t stream_bytes(const mpgdmux_instance* inst, const mpgdmux_parser* p) {
    int32_t avail = window_bytes(p);
    if (inst->data_end > 0 && p->position + avail > inst->data_end)
        avail = p->position < inst->data_end ? int32_t(inst->data_end - p->position) : 0;
    return avail;
}

}  // namespace

int32_t demux_es(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    if (p->remaining != 0) return routine_result(send_downstream(inst, p, 0, 0, packet_part::rest, out));
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    p->packet_position = p->position;
    int32_t avail = stream_bytes(inst, p);
    if (avail < ES_REFILL_BELOW) {
        if (more_may_come(inst)) {
            p->end_of_data = 1;
            return 2;
        }
        // At the true end of the source the last bytes (fewer than 32) are
        // delivered rather than dropped.
        if (source_has_more(inst, p) && (inst->data_end == 0 || p->position + avail < inst->data_end)) {
            refill_window(inst, p, window_bytes(p));
            if (p->error) return 1;
            avail = stream_bytes(inst, p);
        }
        if (avail == 0) {
            p->end_of_data = 1;
            return 2;
        }
        p->end_of_data = 0;
    }
    p->remaining = avail;
    return routine_result(send_downstream(inst, p, 0, 0, packet_part::rest, out));
}

int32_t demux_prefixed_ac3(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    if (p->remaining != 0) return routine_result(send_downstream(inst, p, 0, 0, packet_part::rest, out));
    bool big_endian = inst->ac3_big_endian != 0;
    for (int32_t i = 0;; ++i) {
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        int32_t avail = guard_window(inst, p, AC3_HEADER_BYTES);
        if (p->error) return 1;
        if (avail < 2) {
            advance(p, avail);
            p->end_of_data = 1;
            return 2;
        }
        const uint8_t* b = p->cur;
        uint32_t v = big_endian ? (uint32_t(b[0]) << 8) | b[1] : (uint32_t(b[1]) << 8) | b[0];
        if (v == AC3_SYNC && i >= AC3_PREFIX_BYTES) {
            if (avail < AC3_HEADER_BYTES) {  // a frame header cut by the end of the source
                advance(p, avail);
                p->end_of_data = 1;
                return 2;
            }
            // Each frame's own size: 44.1 kHz streams alternate between two.
            int32_t size = ac3_frame_bytes(big_endian ? b[4] : b[5]);
            if (size == 0) {
                // A damaged frame: search on, past a fresh prefix.
                advance(p, 1);
                i = -1;
                continue;
            }
            p->packet_position = p->position;
            p->remaining = clamp_to_source(inst, p, size);
            return routine_result(send_downstream(inst, p, 0, 0, packet_part::rest, out));
        }
        advance(p, 1);
    }
}

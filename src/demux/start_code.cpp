#include "demux/start_code.h"

#include "core/bytes.h"
#include "demux/byte_readers.h"
#include "input/read_buffer.h"

namespace {

bool past_stop(mpgdmux_parser* p) {
    if (p->stop_position != 0 && p->position > p->stop_position) {
        p->end_of_data = 1;
        return true;
    }
    return false;
}

// Byte by byte through the reader slots: multi-file and DVD-Video parsers
// must pass every byte through the segment and cell boundary step.
int32_t search_by_slots(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* code) {
    uint32_t c = inst->next_u32(inst, p);
    if (int32_t r = shift_to_sync(inst, p, &c, [](uint32_t w) { return (w & 0xffffff00u) == 0x00000100u; }))
        return r;
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    *code = c;
    return 0;
}

}  // namespace

int32_t next_start_code(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* code) {
    if (p->pending_code != 0) {
        *code = p->pending_code;
        p->pending_code = 0;
        return 0;
    }
    // Multi-file and DVD parsers, and the time stamp measurement (stop_position),
    // need the exact byte-wise behaviour.
    if (!inst->streaming_mode && (p->reads_file_list || p->reads_title_set || p->stop_position != 0))
        return search_by_slots(inst, p, code);
    for (;;) {
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        if (past_stop(p)) return 2;
        int32_t avail = window_bytes(p);
        if (avail >= 4) {
            int32_t j = find_prefix(p->cur, p->window_end);
            if (j >= 0) {
                *code = be32(p->cur + j);
                advance(p, j + 4);
                return 0;
            }
            // Keep the last three bytes: they may begin a code cut by the window end.
            advance(p, avail - 3);
        }
        if (inst->streaming_mode) {
            p->end_of_data = 1;  // wait for more fed bytes; the kept bytes stay unconsumed
            return 2;
        }
        if (!source_has_more(inst, p)) {
            advance(p, window_bytes(p));  // fewer than 4 bytes cannot hold a code
            p->end_of_data = 1;
            return 2;
        }
        refill_window(inst, p, window_bytes(p));
        if (p->error) return 1;
    }
}

int32_t next_start_code_in_packet(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* code) {
    if (p->pending_code != 0) {
        *code = p->pending_code;
        p->pending_code = 0;
        return 0;
    }
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    if (past_stop(p)) return 2;
    for (;;) {
        if (p->packet_end <= p->cur) return NO_CODE_IN_PACKET;
        // The rest of a packet is small: bring it into the window whole (the
        // refill moves packet_end with the bytes), then search it in place.
        if (p->packet_end > p->window_end) {
            guard_window(inst, p, int32_t(p->packet_end - p->cur));
            if (p->error) return 1;
        }
        uint8_t* to = p->packet_end < p->window_end ? p->packet_end : p->window_end;
        int32_t j = find_prefix(p->cur, to);
        if (j >= 0) {
            *code = be32(p->cur + j);
            advance(p, j + 4);
            return 0;
        }
        if (to == p->packet_end) {
            advance(p, int32_t(to - p->cur));
            return NO_CODE_IN_PACKET;
        }
        // A packet longer than the window: keep three bytes and read on.
        int32_t passed = int32_t(to - p->cur) - 3;
        if (passed > 0) advance(p, passed);
        if (inst->streaming_mode || !source_has_more(inst, p)) {
            // The packet is cut by the end of the source (or of the fed bytes).
            if (!inst->streaming_mode) advance(p, window_bytes(p));
            p->end_of_data = 1;
            return 2;
        }
        refill_window(inst, p, window_bytes(p));
        if (p->error) return 1;
    }
}

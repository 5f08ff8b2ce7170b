#include "demux/byte_readers.h"

#include "input/read_buffer.h"
#include "input/segment_list.h"

uint32_t file_next_byte_slow(mpgdmux_instance* inst, mpgdmux_parser* p) {
    // Multi-file and DVD-Video sources may move to the next segment, cell or
    // interleaved unit before the byte is read.
    if ((p->reads_file_list || p->reads_title_set) && boundary_step(inst, p) != 0) return 0;
    if (!p->cur || p->cur >= p->window_end) {
        if (p->error || p->end_of_data) return 0;
        refill_window(inst, p, 0);
        if (!p->cur || p->cur >= p->window_end) {
            if (!p->error) p->end_of_data = 1;
            return 0;
        }
    }
    ++p->position;
    return *p->cur++;
}

uint32_t file_next_byte(mpgdmux_instance* inst, mpgdmux_parser* p) { return file_next_byte_inline(inst, p); }

uint32_t file_next_u16(mpgdmux_instance* inst, mpgdmux_parser* p) {
    uint32_t hi = file_next_byte_inline(inst, p);
    return (hi << 8) | file_next_byte_inline(inst, p);
}

uint32_t file_next_u32(mpgdmux_instance* inst, mpgdmux_parser* p) {
    uint32_t hi = file_next_u16(inst, p);
    return (hi << 16) | file_next_u16(inst, p);
}

// Reads through the source rather than jumping: the files are read
// sequentially, so a skip longer than the window refills as often as needed.
int32_t file_skip_bytes(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t n) {
    if (n < 0) n = 0;
    while (n > 0) {
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        int32_t avail = window_bytes(p);
        if (n < avail) {
            advance(p, n);
            break;
        }
        advance(p, avail);
        n -= avail;
        if ((p->reads_file_list || p->reads_title_set) && boundary_step(inst, p) != 0) break;
        refill_window(inst, p, 0);
        if (window_bytes(p) == 0 && !p->error) p->end_of_data = 1;
    }
    if (p->end_of_data) return 2;
    if (p->error) return 1;
    return 0;
}

uint32_t stream_next_byte(mpgdmux_instance*, mpgdmux_parser* p) { return stream_next_byte_inline(p); }

uint32_t stream_next_u16(mpgdmux_instance*, mpgdmux_parser* p) {
    uint32_t hi = stream_next_byte_inline(p);
    return (hi << 8) | stream_next_byte_inline(p);
}

uint32_t stream_next_u32(mpgdmux_instance* inst, mpgdmux_parser* p) {
    uint32_t hi = stream_next_u16(inst, p);
    return (hi << 16) | stream_next_u16(inst, p);
}

int32_t stream_skip_bytes(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t n) {
    if (n < 0) n = 0;
    int32_t avail = window_bytes(p);
    if (n >= avail) p->end_of_data = 1;
    if (n > avail) {
        // The window does not move; the feeding loop passes the n bytes as
        // they are fed, so the skip is not lost with the header read before it.
        if (more_may_come(inst)) inst->sm.skip_left = n;
        return 2;
    }
    advance(p, n);
    return 0;
}

int32_t guard_window(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t need) {
    // A window never holds more than its capacity.
    if (p->buffer && need > p->buffer->capacity) need = p->buffer->capacity;
    int32_t avail = window_bytes(p);
    if (avail >= need) return avail;
    if (inst->streaming_mode) {
        p->end_of_data = 1;
        return avail;
    }
    if (!source_has_more(inst, p)) return avail;  // the true end: parse with what is left
    if (p->error || p->end_of_data) return avail;
    refill_window(inst, p, avail);
    return window_bytes(p);
}

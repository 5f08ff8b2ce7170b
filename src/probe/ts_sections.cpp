/*
 * Steps through the packets of one PID and hands out the bytes of its PSI sections one at a time.
 * section_begin finds a section through locate_packet, the caller reads the 3 header bytes and
 * passes their length to section_set_length, and section_finish must consume the rest before the
 * next section_begin. Two counters in section_reader, bytes left in the packet and in the section,
 * decide when section_u8 needs a further packet and when it must refuse.
 */
#include "probe/ts_sections.h"

#include "core/ts_sync.h"

bool ts_next_sync(probe_context* ctx, int64_t limit) {
    const int32_t extra = ctx->inst->ts_extra_bytes;
    if (!pr_ok(ctx)) return false;
    auto byte_at = [ctx](int64_t k) { return pr_byte_ahead(ctx, k); };
    if (ts_in_step(byte_at, extra)) {
        pr_skip_bytes(ctx, extra);
        return pr_ok(ctx);
    }
    ts_sync_search s = ts_search_sync(byte_at, extra, limit);
    pr_skip_bytes(ctx, s.at);
    return s.result == ts_sync_search::found && pr_ok(ctx);
}

int32_t locate_packet(probe_context* ctx, uint32_t pid, locate_mode mode) {
    while (pr_within(ctx, ctx->window)) {
        if (!ts_next_sync(ctx, int64_t(ctx->window) - pr_cursor(ctx))) continue;
        int64_t start = pr_cursor(ctx);
        ts_header h = parse_ts_header(pr_read(ctx, 32));
        int32_t payload = TS_PAYLOAD_BYTES;
        bool wanted = h.pid == pid && (mode == locate_mode::continuation || h.unit_start);
        // adaptation_field_control 0 and 2: the packet has no payload.
        if (!wanted || (h.adaptation & 1) == 0) {
            pr_skip_bytes(ctx, TS_PAYLOAD_BYTES);
            continue;
        }
        if (h.adaptation == 3) {
            int32_t length = int32_t(pr_read(ctx, 8));
            pr_skip_bytes(ctx, length);
            // The length byte itself counts too: a length of 7 leaves 184 - 8 = 176 payload bytes.
            payload -= length + 1;
        }
        if (payload <= 0) continue;  // the adaptation field filled the packet (or claimed more)
        ctx->packet_start = start;
        if (h.unit_start) {
            // In continuation mode only the pointer_field itself is dropped: the bytes it counts
            // are the tail of the section being read.
            int32_t pointer = int32_t(pr_read(ctx, 8));
            payload -= 1;
            if (mode == locate_mode::section_start) {
                // The section starts pointer bytes further; a pointer past the
                // payload leaves this packet without a section start.
                if (pointer >= payload) {
                    pr_skip_bytes(ctx, payload);
                    continue;
                }
                pr_skip_bytes(ctx, pointer);
                payload -= pointer;
            }
        }
        if (!pr_ok(ctx)) break;
        return payload;
    }
    return -1;
}

void section_reader_start(section_reader& r, probe_context* ctx, uint32_t pid) {
    r = section_reader{ctx, pid, 0, 0, false};
}

void section_begin(section_reader& r) {
    r.in_section = 3;  // table_id and the 16 bits holding section_length
    r.damaged = false;
    if (r.in_packet > 0) {
        // A table_id of 0xFF is stuffing: the rest of the packet holds no section.
        if (pr_peek(r.ctx, 8) != 0xFF) return;
        pr_skip_bytes(r.ctx, r.in_packet);
        r.in_packet = 0;
    }
    int32_t n = locate_packet(r.ctx, r.pid, locate_mode::section_start);
    if (n <= 0) {
        r.ctx->parser.end_of_data = 1;
        r.damaged = true;
        return;
    }
    r.in_packet = n;
}

void section_set_length(section_reader& r, int32_t length) { r.in_section = length; }

uint32_t section_u8(section_reader& r) {
    // damaged is sticky: later reads return 0 without moving the cursor until section_begin clears
    // it, so a caller can read several fields and test once.
    if (r.damaged || r.in_section <= 0) {
        r.damaged = true;
        return 0;
    }
    if (r.in_packet == 0) {
        int32_t n = locate_packet(r.ctx, r.pid, locate_mode::continuation);
        if (n <= 0) {
            r.ctx->parser.end_of_data = 1;
            r.damaged = true;
            return 0;
        }
        r.in_packet = n;
    }
    if (!pr_ok(r.ctx)) {
        r.damaged = true;
        return 0;
    }
    --r.in_packet;
    --r.in_section;
    return pr_read(r.ctx, 8);
}

uint32_t section_u16(section_reader& r) {
    // Two statements, because C++ leaves the evaluation order of the operands of | open and the
    // high byte must be read first.
    uint32_t v = section_u8(r) << 8;
    return v | section_u8(r);
}

uint32_t section_u32(section_reader& r) {
    uint32_t v = section_u16(r) << 16;
    return v | section_u16(r);
}

bool section_bytes(section_reader& r, uint8_t* out, int32_t n) {
    // Refused before a byte is consumed; if the source ends midway instead, out keeps the bytes
    // already stored.
    if (n > r.in_section) {
        r.damaged = true;
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        uint32_t b = section_u8(r);
        if (r.damaged) return false;
        if (out) out[i] = uint8_t(b);
    }
    return true;
}

// Ends on any input: each section_u8 call either lowers in_section or sets damaged.
void section_finish(section_reader& r) {
    while (!r.damaged && r.in_section > 0) section_u8(r);
}

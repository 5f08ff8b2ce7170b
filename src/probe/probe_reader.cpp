#include "probe/probe_reader.h"

#include <cstring>

#include "core/bytes.h"
#include "core/ts_sync.h"
#include "input/read_buffer.h"

void pr_skip_bytes(probe_context* ctx, int64_t n) {
    if (n <= 0) return;
    mpgdmux_parser& p = ctx->parser;
    const int64_t total = ctx->inst->total_size;
    // Four bytes at a time while the four loaded behind them exist: that ends
    // in the state a byte-wise skip reaches, with a quarter of the calls and
    // without the seek that would re-read the window.
    // While the bytes lie in the window, k such steps are one jump: each step
    // loads the four bytes at cur and moves past them, so the accumulator
    // ends holding the four bytes before the new cur.
    if (n >= 4 && pr_ok(ctx) && p.bit_count == 32 && p.cur && p.position < total) {
        int64_t k = n / 4;
        int64_t in_window = (p.window_end - p.cur - 1) / 4;  // steps whose load finds more than 4 bytes
        int64_t in_source = (total - p.position) / 4;
        if (k > in_window) k = in_window;
        if (k > in_source) k = in_source;
        if (k > 0) {
            p.cur += 4 * k;
            p.position += 4 * k;
            p.bit_accumulator = be32(p.cur - 4);
            n -= 4 * k;
        }
    }
    while (n >= 4 && pr_ok(ctx) && p.position + 4 <= total && p.bit_count == 32) {
        pr_skip_bits(ctx, 32);
        n -= 4;
    }
    while (n-- > 0 && pr_ok(ctx)) pr_skip_bits(ctx, 8);
}

void pr_skip_to_byte(probe_context* ctx, uint8_t value, uint32_t limit) {
    mpgdmux_parser& p = ctx->parser;
    while (pr_within(ctx, limit)) {
        if (pr_peek(ctx, 8) == value) return;
        // The accumulator's other bytes, then the bytes behind it in the
        // window, with one search.
        if (p.bit_count == 32 && p.cur && p.window_end > p.cur) {
            const uint32_t loaded = p.bit_accumulator;
            if (((loaded >> 16) & 0xFF) == value || ((loaded >> 8) & 0xFF) == value || (loaded & 0xFF) == value) {
                pr_skip_bits(ctx, 8);
                continue;
            }
            const int64_t room = int64_t(limit) - p.position;
            int64_t n = p.window_end - p.cur;
            if (n > room) n = room;
            if (n > 0) {
                const void* hit = std::memchr(p.cur, value, size_t(n));
                pr_skip_bytes(ctx, (hit ? static_cast<const uint8_t*>(hit) - p.cur : n) + 4);
                continue;
            }
        }
        pr_skip_bits(ctx, 8);
    }
}

int32_t pr_byte_ahead(probe_context* ctx, int64_t k) {
    mpgdmux_parser& p = ctx->parser;
    const int64_t cursor = pr_cursor(ctx);
    if (k < 0 || cursor + k >= ctx->inst->total_size || !pr_ok(ctx)) return TS_BYTE_ABSENT;
    if (p.bit_count % 8 == 0) {
        const int64_t loaded = p.bit_count / 8;  // bytes in the accumulator, first in its top bits
        if (k < loaded) return int32_t((p.bit_accumulator >> (24 - 8 * k)) & 0xFF);
        const int64_t i = k - loaded;
        int64_t unread = p.cur && p.window_end > p.cur ? p.window_end - p.cur : 0;
        // A multi-file source can move to another segment at a refill: the
        // byte is read with a seek there instead.
        if (i >= unread && !p.reads_file_list && !p.reads_title_set && p.buffer && unread + i < p.buffer->capacity) {
            refill_window(ctx->inst, &p, int32_t(unread));
            unread = p.cur && p.window_end > p.cur ? p.window_end - p.cur : 0;
        }
        if (i < unread) return p.cur[i];
        if (!pr_ok(ctx)) return TS_BYTE_ABSENT;
    }
    if (!pr_seek(ctx, cursor + k)) return TS_BYTE_ABSENT;
    const int32_t b = pr_ok(ctx) ? int32_t(pr_peek(ctx, 8)) : TS_BYTE_ABSENT;
    if (!pr_seek(ctx, cursor)) return TS_BYTE_ABSENT;
    return b;
}

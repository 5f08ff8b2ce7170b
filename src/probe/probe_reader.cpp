#include "probe/probe_reader.h"

#include "core/bytes.h"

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

#include "probe/probe_reader.h"

void pr_skip_bytes(probe_context* ctx, int64_t n) {
    if (n <= 0) return;
    mpgdmux_parser& p = ctx->parser;
    const int64_t total = ctx->inst->total_size;
    // Four bytes at a time while the four loaded behind them exist: that ends
    // in the state a byte-wise skip reaches, with a quarter of the calls and
    // without the seek that would re-read the window.
    while (n >= 4 && pr_ok(ctx) && p.position + 4 <= total && p.bit_count == 32) {
        pr_skip_bits(ctx, 32);
        n -= 4;
    }
    while (n-- > 0 && pr_ok(ctx)) pr_skip_bits(ctx, 8);
}

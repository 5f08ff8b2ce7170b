#include "probe/probe_reader.h"

namespace {
constexpr int64_t SEEK_SKIP_THRESHOLD = 256;
}

void pr_skip_bytes(probe_context* ctx, int64_t n) {
    if (n <= 0) return;
    int64_t target = pr_cursor(ctx) + n;
    // A byte-wise skip would load 4 bytes past the target; when those exist a
    // seek lands in the same state without touching every byte.
    if (n >= SEEK_SKIP_THRESHOLD && pr_ok(ctx) && target + 4 <= ctx->inst->total_size) {
        pr_seek(ctx, target);
        return;
    }
    while (n-- > 0 && pr_ok(ctx)) pr_skip_bits(ctx, 8);
}

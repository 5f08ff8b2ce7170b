#include "probe/id3_tags.h"

namespace {

constexpr uint32_t ID3 = 0x494433;  // "ID3"
constexpr uint32_t TAG = 0x544147;  // "TAG"
constexpr int64_t ID3V2_HEADER_BYTES = 10;
constexpr int64_t ID3V2_FOOTER_BYTES = 10;
constexpr uint32_t ID3V2_FOOTER_PRESENT = 0x10;

}  // namespace

int64_t id3v2_tag_end(probe_context* ctx) {
    const int64_t at = pr_cursor(ctx);
    if (pr_peek(ctx, 24) != ID3) return -1;
    pr_skip_bits(ctx, 24);
    uint32_t version = pr_read(ctx, 8);
    uint32_t revision = pr_read(ctx, 8);
    if (version >= 255 || revision >= 255) return -1;
    uint32_t flags = pr_read(ctx, 8);
    uint32_t size = pr_read(ctx, 32);
    if (!pr_ok(ctx) || (size & 0x80808080) != 0) return -1;
    // Four 7-bit bytes, most significant first: the bytes after the header.
    const int64_t body = ((size >> 24) << 21) | (((size >> 16) & 0x7F) << 14) | (((size >> 8) & 0x7F) << 7) | (size & 0x7F);
    return at + ID3V2_HEADER_BYTES + body + ((flags & ID3V2_FOOTER_PRESENT) ? ID3V2_FOOTER_BYTES : 0);
}

bool ends_with_id3v1(probe_context* ctx, int64_t from) {
    const int64_t at = ctx->inst->total_size - ID3V1_BYTES;
    if (at < from || !pr_seek(ctx, at)) return false;
    return pr_ok(ctx) && pr_peek(ctx, 24) == TAG;
}

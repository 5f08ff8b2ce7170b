/*
 * Recognises the tags around the audio by their markers and works in absolute source offsets,
 * without reading the tags' contents.
 */
#include "probe/id3_tags.h"

namespace {

constexpr uint32_t ID3 = 0x494433;  // "ID3"
constexpr uint32_t TAG = 0x544147;  // "TAG"

}  // namespace

int64_t id3v2_tag_end(probe_context* ctx) {
    const int64_t at = pr_cursor(ctx);
    if (pr_peek(ctx, 24) != ID3) return -1;
    uint8_t header[ID3V2_HEADER_BYTES];
    for (uint8_t& b : header) b = uint8_t(pr_read(ctx, 8));
    if (!pr_ok(ctx)) return -1;
    const int64_t bytes = id3v2_tag_bytes(header);
    return bytes < 0 ? -1 : at + bytes;
}

bool ends_with_id3v1(probe_context* ctx, int64_t from) {
    const int64_t at = ctx->inst->total_size - ID3V1_BYTES;
    // With from at zero or above, testing it first keeps a source shorter than the block from
    // seeking to a negative offset.
    if (at < from || !pr_seek(ctx, at)) return false;
    return pr_ok(ctx) && pr_peek(ctx, 24) == TAG;
}

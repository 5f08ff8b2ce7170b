/*
 * Builds program 0 for sources that carry PES or PVA packets directly. A bare PES source is
 * catalogued from its first packet header alone, while a PVA source is walked packet by packet
 * until one video and one audio stream are found or the window ends. Records written before a
 * failure stay in place, so the caller has to discard them or give up.
 */
#include "probe/headerless.h"

#include "core/resources.h"
#include "probe/catalogue.h"

namespace {
constexpr uint32_t PVA_SYNC = 0x4156;  // "AV"
constexpr uint32_t PVA_VIDEO = 1;
constexpr uint32_t PVA_AUDIO = 2;
}  // namespace

probe_result catalogue_headerless_pes(probe_context* ctx, int32_t kind) {
    mpgdmux_instance* inst = ctx->inst;
    uint32_t code = pr_read(ctx, 32);
    inst->file.info.num_programs = 1;
    program_record& p = inst->programs[0];
    p.info.num_streams = 1;
    p.streams[0].info.stream_kind = kind;
    p.streams[0].info.stream_id = uint8_t(code);
    uint32_t length = pr_read(ctx, 16);
    // A zero length leaves the packet's end unstated, which is accepted for video only.
    if (length == 0) {
        if (kind == STREAM_KIND_MPEG_AUDIO) return PROBE_FATAL;
        inst->unbounded_video_pes = 1;
    }
    uint32_t first = pr_read(ctx, 8);
    // An MPEG-2 PES header continues with the bits 10, so 0x84 gives PS and 0x21 gives MPEG-1.
    inst->file.info.system_stream_type = (first & 0x80) ? SYSTEM_STREAM_PS : SYSTEM_STREAM_MPEG1;
    inst->pes_only = 1;
    return PROBE_MATCH;
}

probe_result discover_pva(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    bool video = false, audio = false;
    while (pr_within(ctx, ctx->window) && !(video && audio)) {
        uint32_t v = pr_read(ctx, 32);
        while ((v >> 16) != PVA_SYNC && pr_ok(ctx)) v = (v << 8) | pr_read(ctx, 8);
        if (!pr_ok(ctx)) break;
        uint32_t number = (v >> 8) & 0xFF;
        int32_t length = int32_t(pr_read(ctx, 32) & 0xFFFF);
        if (number == PVA_AUDIO && !audio) {
            uint32_t start = pr_read(ctx, 32);
            // The four bytes just read belong to the payload; if this drops below zero,
            // pr_skip_bytes does nothing.
            length -= 4;
            if (!pr_ok(ctx)) break;
            if (stream_record* s = append_stream(inst, 0)) {
                s->info.stream_kind = STREAM_KIND_MPEG_AUDIO;
                s->info.pid = int32_t(PVA_AUDIO);
                s->info.stream_id = uint8_t(start);
            }
            // Set even when append_stream returned null, so a full program is not tried again for
            // later audio packets.
            audio = true;
        } else if (number == PVA_VIDEO && !video) {
            if (stream_record* s = append_stream(inst, 0)) {
                s->info.stream_kind = STREAM_KIND_VIDEO;
                s->info.stream_type = 2;
                s->info.pid = int32_t(PVA_VIDEO);
                s->info.stream_id = 0xE0;
            }
            video = true;
        }
        pr_skip_bytes(ctx, length);
    }
    if (pr_error(ctx)) return PROBE_NO_MATCH;
    if (inst->programs[0].info.num_streams == 0) {
        report_error(inst, "No elementary streams found");
        return PROBE_NO_MATCH;
    }
    inst->file.info.system_stream_type = SYSTEM_STREAM_PVA;
    inst->file.info.num_programs = 1;
    return PROBE_MATCH;
}

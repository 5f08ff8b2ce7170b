// The two packet scans of transport stream discovery: the PID scan, which
// learns each listed stream's stream_id and scrambling, and the fallback
// scan, which builds one program from PES headers when there is no usable PAT.
#include <cstring>

#include "core/resources.h"
#include "probe/catalogue.h"
#include "probe/stream_type_map.h"
#include "probe/ts_psi.h"
#include "probe/ts_sections.h"

namespace {

// Reads the header of the packet at the cursor, or of the next one found
// within the window; false when there is none.
bool next_header(probe_context* ctx, ts_header& h) {
    if (!ts_next_sync(ctx, int64_t(ctx->window) - pr_cursor(ctx))) return false;
    h = parse_ts_header(pr_read(ctx, 32));
    return true;
}

// To the start of the next packet.
void skip_rest(probe_context* ctx, int64_t header_end) {
    pr_skip_bytes(ctx, header_end + TS_PAYLOAD_BYTES - pr_cursor(ctx));
}

bool early_stop(int32_t mode, bool video, bool audio) {
    switch (mode) {
        case 1: return video;
        case 2: return audio;
        case 3: return video && audio;
        default: return false;
    }
}

}  // namespace

void ts_pid_scan(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    std::memset(ctx->pids, 0, sizeof ctx->pids);
    int32_t wanted = 0;
    for (int32_t p = 0; p < inst->file.info.num_programs; ++p) {
        program_record& program = inst->programs[p];
        for (int32_t s = 0; s < program.info.num_streams; ++s) {
            const stream_info_struct& info = program.streams[s].info;
            probe_context::pid_state& e = ctx->pids[info.pid & 0x1FFF];
            if (e.wanted) continue;
            e.wanted = 1;
            e.stream_type = uint8_t(info.stream_type);
            ++wanted;
        }
    }

    int32_t done = 0;
    if (pr_seek(ctx, ctx->ts_start)) {
        while (pr_within(ctx, ctx->window) && done < wanted) {
            ts_header h;
            if (!next_header(ctx, h)) break;
            int64_t header_end = pr_cursor(ctx);
            probe_context::pid_state& e = ctx->pids[h.pid];
            if (!e.wanted || e.done) {
                skip_rest(ctx, header_end);
                continue;
            }
            const bool always_pes = ts_type_carries_pes(e.stream_type);
            if (!h.unit_start) {
                skip_rest(ctx, header_end);
                continue;
            }
            if (h.adaptation >= 2) pr_skip_bytes(ctx, pr_read(ctx, 8));
            if (h.scrambling == 0 && (always_pes || (h.adaptation & 1) != 0)) {
                // Any stream type may carry PES packets (HEVC, MPEG-4 video,
                // LATM, DTS, ...); a section stream's payload begins with
                // its pointer_field and table_id instead of a start code.
                const bool pes = always_pes || (pr_peek(ctx, 24) == 1 && pr_ok(ctx));
                if (pes) {
                    e.stream_id = uint8_t(pr_read(ctx, 32));
                    pr_read(ctx, 16);  // PES_packet_length
                    e.pes_scrambling = uint8_t(pr_peek(ctx, 4) & 3);
                }
            }
            if (!pr_ok(ctx)) break;
            e.ts_scrambling = uint8_t(h.scrambling);
            e.done = 1;
            ++done;
            skip_rest(ctx, header_end);
        }
    }

    // The PMT is the authority on what a program holds: a stream that begins
    // after the window (a second audio track, subtitles that start late) is
    // kept with stream_id and scrambling 0; the demux routes it by its PID.
    for (int32_t p = 0; p < inst->file.info.num_programs; ++p) {
        program_record& program = inst->programs[p];
        for (int32_t s = 0; s < program.info.num_streams; ++s) {
            stream_info_struct& info = program.streams[s].info;
            const probe_context::pid_state& e = ctx->pids[info.pid & 0x1FFF];
            info.stream_id = e.stream_id;
            info.ts_scrambling_control = e.ts_scrambling;
            info.pes_scrambling_control = e.pes_scrambling;
        }
    }
}

int32_t ts_fallback_scan(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    std::memset(ctx->pids, 0, sizeof ctx->pids);
    const int32_t mode = inst->settings.stream_search_mode;
    bool video = false, audio = false;
    if (!pr_seek(ctx, ctx->ts_start)) return 1;
    while (pr_within(ctx, ctx->window) && !early_stop(mode, video, audio)) {
        ts_header h;
        if (!next_header(ctx, h)) break;
        int64_t header_end = pr_cursor(ctx);
        if (!pr_ok(ctx)) break;
        if (h.pid < 16 || h.pid > 8190) {
            skip_rest(ctx, header_end);
            continue;
        }
        int32_t payload = TS_PAYLOAD_BYTES;
        if (h.adaptation >= 2) {
            int32_t length = int32_t(pr_read(ctx, 8));
            pr_skip_bytes(ctx, length);
            payload -= length + 1;
        }
        probe_context::pid_state& e = ctx->pids[h.pid];
        if (h.scrambling != 0 && !e.done) {
            e.done = 1;
            if (stream_record* s = append_stream(inst, 0)) {
                s->info.pid = int32_t(h.pid);
                s->info.ts_scrambling_control = uint8_t(h.scrambling);
            }
        }
        if (payload > 0 && h.unit_start && h.scrambling == 0) {
            uint32_t v = pr_read(ctx, 32);
            bool is_audio = v >= 0x1C0 && v <= 0x1DF;
            bool is_video = v >= 0x1E0 && v <= 0x1EF;
            if (is_audio || is_video) {
                pr_read(ctx, 16);  // PES_packet_length
                uint32_t flags = pr_read(ctx, 8);
                if ((flags >> 6) == 2 && !e.done && pr_ok(ctx)) {
                    e.done = 1;
                    if (stream_record* s = append_stream(inst, 0)) {
                        s->info.pid = int32_t(h.pid);
                        s->info.stream_id = uint8_t(v);
                        s->info.stream_kind = is_audio ? STREAM_KIND_MPEG_AUDIO : STREAM_KIND_VIDEO;
                        s->info.pes_scrambling_control = uint8_t((flags >> 4) & 3);
                    }
                    (is_audio ? audio : video) = true;
                }
            } else if (!e.done && pr_ok(ctx)) {
                e.done = 1;
                if (stream_record* s = append_stream(inst, 0)) s->info.pid = int32_t(h.pid);
            }
        }
        skip_rest(ctx, header_end);
    }
    if (pr_error(ctx)) return 1;
    if (inst->programs[0].info.num_streams == 0) {
        report_error(inst, "No elementary streams found");
        return 1;
    }
    inst->file.info.num_programs = 1;
    inst->file.info.system_stream_type = SYSTEM_STREAM_TS;
    return 0;
}

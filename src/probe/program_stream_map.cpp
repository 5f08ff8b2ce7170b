// The program stream map: its entries replace what packet discovery found,
// and AC-3 or LPCM entries of private stream 1 are matched to substreams.
#include <cstring>

#include "core/dvd_layout.h"
#include "core/resources.h"
#include "core/start_codes.h"
#include "probe/catalogue.h"
#include "probe/ps_discovery.h"
#include "probe/stream_type_map.h"

namespace {

// elementary_stream_id values below this are not PES stream_ids: DVD-style
// muxers write the private stream 1 substream id there.
constexpr uint32_t FIRST_PES_STREAM_ID = 0xBC;
constexpr int32_t CRC_BYTES = 4;

struct substream_range {
    int32_t kind;
    substream_id_range ids;
};
constexpr substream_range AC3_RANGE{STREAM_KIND_AC3, DVD_AC3_SUBSTREAMS};
constexpr substream_range LPCM_RANGE{STREAM_KIND_DVD_LPCM, DVD_LPCM_SUBSTREAMS};

// Reads n bytes into a new block; null with ok false when it cannot be allocated.
uint8_t* read_copy(probe_context* ctx, int32_t n, bool& ok) {
    ok = true;
    if (n <= 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(host_alloc(ctx->inst, uint32_t(n)));
    if (!copy) {
        report_error(ctx->inst, "Unable to allocate %d bytes for a descriptor buffer", n);
        ctx->out_of_memory = true;
        ok = false;
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) copy[i] = uint8_t(pr_read(ctx, 8));
    return copy;
}

// Gives each map entry of private stream 1 whose substream the map did not
// name the next substream of the range found in the source, in order.
void assign_substreams(probe_context* ctx, const substream_range& range, const bool* named) {
    mpgdmux_instance* inst = ctx->inst;
    program_record& p = inst->programs[0];
    uint8_t assigned[256] = {};
    for (int32_t s = 0; s < p.info.num_streams; ++s)
        if (named[s]) assigned[p.streams[s].info.substream_id] = 1;

    for (int32_t s = 0; s < p.info.num_streams; ++s) {
        stream_info_struct& info = p.streams[s].info;
        if (info.stream_kind != range.kind || info.stream_id != 0xBD || named[s]) continue;
        if (!pr_seek(ctx, 0)) return;
        bool pack_seen = false;
        bool next_record = false;
        while (pr_ok(ctx) && !next_record) {
            uint32_t code = next_start_code(ctx);
            if (!pr_ok(ctx)) break;
            if (code == PACK_START) {
                pr_skip_bytes(ctx, 9);
                pr_skip_bytes(ctx, pr_read(ctx, 8) & 7);
                pack_seen = true;
            } else if (code == PRIVATE_STREAM_1) {
                pr_read(ctx, 16);
                pr_skip_bytes(ctx, 2);
                pr_skip_bytes(ctx, pr_read(ctx, 8));
                uint32_t sub = pr_read(ctx, 8);
                if (!pr_ok(ctx)) break;
                if (!range.ids.holds(sub)) return;
                if (!assigned[sub]) {
                    info.substream_id = uint8_t(sub);
                    assigned[sub] = 1;
                    inst->dvd_substreams = 1;
                    next_record = true;
                }
            } else if (code >= SYSTEM_HEADER && pack_seen) {
                pr_skip_bytes(ctx, pr_read(ctx, 16));
            }
        }
    }
}

}  // namespace

int32_t read_program_stream_map(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    program_record& p = inst->programs[0];
    // The map's entries replace the streams found so far; a map without
    // entries leaves them, since their stream_ids are already marked seen and
    // would never be recorded again.
    const int32_t found_before = p.info.num_streams;
    p.info.num_streams = 0;

    // Every length inside the map is checked against the bytes the map holds,
    // so a damaged map ends where its own length says it ends.
    int32_t left = int32_t(pr_read(ctx, 16));  // program_stream_map_length
    pr_read(ctx, 16);                          // flags and version
    int32_t info_length = int32_t(pr_read(ctx, 16));
    left -= 4;
    if (info_length > left - 2 - CRC_BYTES) info_length = -1;  // does not fit: the map is damaged
    host_free(inst, p.info.descriptors);
    p.info.descriptors = nullptr;
    p.info.descriptor_length = 0;
    if (info_length < 0 || !pr_ok(ctx)) {
        p.info.num_streams = found_before;
        return 0;
    }
    bool ok = true;
    p.info.descriptors = read_copy(ctx, info_length, ok);
    if (!ok) return -1;
    p.info.descriptor_length = info_length;
    left -= info_length;

    int32_t n = int32_t(pr_read(ctx, 16));  // elementary_stream_map_length
    left -= 2;
    if (n > left - CRC_BYTES) n = left - CRC_BYTES;
    bool named[MAX_STREAMS] = {};
    bool ac3_listed = false, lpcm_listed = false;
    while (n >= 4 && pr_ok(ctx)) {
        uint32_t type = pr_read(ctx, 8);
        uint32_t id = pr_read(ctx, 8);
        int32_t es_length = int32_t(pr_read(ctx, 16));
        n -= 4;
        if (es_length > n) break;  // runs past the map
        n -= es_length;
        if (p.info.num_streams >= MAX_STREAMS) {
            pr_skip_bytes(ctx, es_length);
            continue;
        }
        uint8_t* copy = read_copy(ctx, es_length, ok);
        if (!ok) return -1;
        int32_t index = p.info.num_streams;
        stream_record* s = append_stream(inst, 0);
        stream_info_struct& info = s->info;
        info.stream_type = int32_t(type);
        if (id < FIRST_PES_STREAM_ID) {
            info.stream_id = 0xBD;
            info.substream_id = uint8_t(id);
            named[index] = true;
            inst->dvd_substreams = 1;
        } else {
            info.stream_id = uint8_t(id);
        }
        info.descriptor_length = es_length;
        info.descriptors = copy;
        info.stream_kind = ps_stream_kind(int32_t(type), copy, es_length);
        if (info.stream_kind == STREAM_KIND_AC3) ac3_listed = true;
        if (info.stream_kind == STREAM_KIND_DVD_LPCM) lpcm_listed = true;
    }
    pr_read(ctx, 32);  // CRC_32, not verified
    if (pr_error(ctx)) return -1;
    if (p.info.num_streams == 0) {
        p.info.num_streams = found_before;
        return 0;
    }
    if (ac3_listed)
        assign_substreams(ctx, AC3_RANGE, named);
    else if (lpcm_listed)
        assign_substreams(ctx, LPCM_RANGE, named);
    return 1;
}

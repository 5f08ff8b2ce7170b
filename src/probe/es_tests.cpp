/*
 * Decides whether the bytes at the cursor begin an elementary stream and, if so, fills in the
 * catalogue. The three audio tests work out a frame length from the first header, skip to where
 * the next frame must start and compare the two headers. The MPEG video test reads on to the first
 * picture header, and the H.264 test judges a single NAL unit. The cursor stays wherever a test
 * stopped, so the caller seeks before trying another. The catalogue is written only after the last
 * check, so a failed candidate leaves it unchanged.
 */
#include "probe/es_tests.h"

#include <cstring>

#include "core/ac3_frame_sizes.h"
#include "core/start_codes.h"
#include "probe/mpeg_audio_tables.h"

namespace {

// Same sync, ID, layer and sampling_frequency.
constexpr uint32_t MPEG_AUDIO_SAME_MASK = 0xFFFE0C00;
// Same sync, ID, layer, profile and sampling_frequency_index.
constexpr uint32_t ADTS_SAME_MASK = 0xFFFEFC00;

void write_es_catalogue(mpgdmux_instance* inst, int32_t stream_type, int32_t kind, uint8_t stream_id,
                        uint8_t substream_id) {
    inst->file.info.num_programs = 1;
    inst->file.info.system_stream_type = SYSTEM_STREAM_ES;
    program_record& p = inst->programs[0];
    p.info.num_streams = 1;
    stream_info_struct& s = p.streams[0].info;
    s.stream_type = stream_type;
    s.stream_kind = kind;
    s.stream_id = stream_id;
    s.substream_id = substream_id;
}

// Skips n bytes one at a time; false when the reader stopped first.
bool skip_exactly(probe_context* ctx, int64_t n) {
    pr_skip_bytes(ctx, n);
    return pr_ok(ctx);
}

bool is_adts_header(uint32_t h) {
    return (h >> 20) == 0xFFF && ((h >> 17) & 3) == 0 && ((h >> 10) & 15) <= 12;
}

}  // namespace

// Also guards the table lookups in test_mpeg_audio: layer bits 0 would give layer 4, and sampling
// index 3 lies outside the three rates.
bool is_mpeg_audio_header(uint32_t h) {
    return (h >> 20) == 0xFFF && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

bool is_ac3_sync(uint32_t first16) { return first16 == 0x0B77 || first16 == 0x770B; }

probe_result test_mpeg_audio(probe_context* ctx) {
    uint32_t h = pr_peek(ctx, 32);
    if (!pr_ok(ctx) || !is_mpeg_audio_header(h)) return PROBE_NO_MATCH;
    uint32_t layer_bits = (h >> 17) & 3;  // 3 Layer I, 2 Layer II, 1 Layer III
    int32_t layer = 4 - int32_t(layer_bits);
    uint32_t id = (h >> 19) & 1;
    int64_t rate = MPEG_AUDIO_BITRATES[id][layer - 1][(h >> 12) & 15];
    int64_t frequency = MPEG_AUDIO_SAMPLE_RATES[id][(h >> 10) & 3];
    // Samples per frame / 8: 48 for Layer I, 144 for Layers II and III, except
    // 72 for Layer III at the MPEG-2 low sampling frequencies (576 samples).
    int64_t factor = layer == 1 ? 48 : (layer == 3 && id == 0) ? 72 : 144;
    // 128 kbit/s Layer III at 44100 Hz: 128 * 1000 * 144 / 44100 = 417 after truncation, or 418
    // with the padding bit added below.
    int64_t length = rate * 1000 * factor / frequency;
    if (frequency == 44100 || frequency == 22050) length += (h >> 9) & 1;
    // The header was only peeked, so the whole length is skipped from its first byte.
    if (!skip_exactly(ctx, length)) return PROBE_NO_MATCH;
    uint32_t g = pr_read(ctx, 32);
    if (!pr_ok(ctx) && pr_error(ctx)) return PROBE_NO_MATCH;
    if (((g ^ h) & MPEG_AUDIO_SAME_MASK) != 0 || !is_mpeg_audio_header(g)) return PROBE_NO_MATCH;
    write_es_catalogue(ctx->inst, id ? 3 : 4, STREAM_KIND_MPEG_AUDIO, 0xC0, 0);
    return PROBE_MATCH;
}

probe_result test_adts(probe_context* ctx) {
    uint32_t h = pr_peek(ctx, 32);
    if (!pr_ok(ctx) || !is_adts_header(h)) return PROBE_NO_MATCH;
    uint32_t b = pr_read(ctx, 32);
    uint32_t c = pr_read(ctx, 16);
    // The 13-bit frame length straddles the two reads: its top 2 bits end b, its low 11 bits start
    // c. With b ending in 01 and c = 0x2000 that is 2048 + 256 = 2304.
    int32_t length = int32_t((b * 2048 + c / 32) & 0x1FFF);
    // Six bytes are already consumed, so a smaller length would make the skip negative.
    if (length < 6) return PROBE_NO_MATCH;
    if (!skip_exactly(ctx, length - 6)) return PROBE_NO_MATCH;
    uint32_t g = pr_read(ctx, 32);
    if (pr_error(ctx)) return PROBE_NO_MATCH;
    if (((g ^ b) & ADTS_SAME_MASK) != 0 || !is_adts_header(g)) return PROBE_NO_MATCH;
    write_es_catalogue(ctx->inst, ((h >> 19) & 1) ? 15 : 17, STREAM_KIND_MPEG_AUDIO, 0xC0, 0);
    return PROBE_MATCH;
}

probe_result test_ac3(probe_context* ctx, bool prefixed) {
    bool swapped = pr_peek(ctx, 16) == 0x770B;
    pr_read(ctx, 32);
    // Swapped order exchanges the bytes of each pair, so the fscod byte sits at offset 5 instead
    // of 4.
    if (swapped) pr_read(ctx, 8);
    uint32_t fscod = pr_read(ctx, 2);
    uint32_t frmsizecod = pr_read(ctx, 6);
    if (!pr_ok(ctx) || fscod == 3 || frmsizecod >= uint32_t(AC3_FRMSIZECOD_COUNT)) return PROBE_NO_MATCH;
    int32_t size = ac3_frame_bytes(uint8_t((fscod << 6) | frmsizecod));
    // From the sync word, 5 bytes are consumed, or 6 when swapped, and a prefixed source has 16
    // more before the next sync. For a 1792-byte frame: 1787 plain, 1786 swapped, 1803 prefixed.
    int64_t skip = size - 5 + (prefixed ? 16 : 0) - (swapped ? 1 : 0);
    if (!skip_exactly(ctx, skip)) return PROBE_NO_MATCH;
    uint32_t next = pr_read(ctx, 32);
    if (swapped) pr_read(ctx, 8);
    uint32_t next_fscod = pr_read(ctx, 2);
    if (pr_error(ctx)) return PROBE_NO_MATCH;
    if ((next >> 16) != (swapped ? 0x770Bu : 0x0B77u) || next_fscod != fscod) return PROBE_NO_MATCH;
    write_es_catalogue(ctx->inst, 129, STREAM_KIND_AC3, 0xBD, 0x80);
    if (prefixed) {
        ctx->inst->file.info.es_flags |= ES_FLAG_PREFIXED_AC3;
        ctx->inst->ac3_frame_size = size;
        ctx->inst->ac3_big_endian = swapped ? 0 : 1;
    }
    return PROBE_MATCH;
}

probe_result test_mpeg_video(probe_context* ctx) {
    if (pr_peek(ctx, 32) != SEQUENCE_HEADER || !pr_ok(ctx)) return PROBE_NO_MATCH;
    pr_skip_bits(ctx, 32);
    uint32_t sizes = pr_read(ctx, 32);
    uint32_t aspect = (sizes >> 4) & 15;
    if (aspect < 1 || aspect > 14) return PROBE_NO_MATCH;
    if (pr_read(ctx, 18) == 0) return PROBE_NO_MATCH;
    if (((pr_read(ctx, 6) >> 5) & 1) != 1) return PROBE_NO_MATCH;
    bool constrained = ((pr_read(ctx, 8) >> 2) & 1) != 0;
    (void)constrained;  // only MPEG-1 video can set it; it does not make a stream MPEG-2
    if (!pr_ok(ctx)) return PROBE_NO_MATCH;

    // An extension start code seen before the first picture makes the stream type 2 (MPEG-2)
    // instead of 1.
    bool extension = false;
    bool picture = false;
    // Starts as all ones so that no start code can appear before its four bytes have been read.
    uint32_t recent = 0xFFFFFFFF;
    while (pr_within(ctx, ctx->window)) {
        recent = (recent << 8) | pr_read(ctx, 8);
        if (recent == EXTENSION_START) extension = true;
        if (recent == PICTURE_START) {
            picture = true;
            break;
        }
    }
    if (!picture) return PROBE_NO_MATCH;
    uint32_t header = pr_read(ctx, 32);
    if (pr_error(ctx)) return PROBE_NO_MATCH;
    // The 10-bit temporal reference comes first, so 32 - 10 - 3 = 19 bits lie below the picture
    // type.
    uint32_t coding_type = (header >> 19) & 7;
    if (coding_type < 1 || coding_type > 4) return PROBE_NO_MATCH;
    write_es_catalogue(ctx->inst, extension ? 2 : 1, STREAM_KIND_VIDEO, 0xE0, 0);
    return PROBE_MATCH;
}

probe_result test_h264(probe_context* ctx) {
    if (pr_peek(ctx, 32) != NAL_START || !pr_ok(ctx)) return PROBE_NO_MATCH;
    pr_skip_bits(ctx, 32);
    uint32_t forbidden = pr_read(ctx, 1);
    uint32_t ref_idc = pr_read(ctx, 2);
    uint32_t type = pr_read(ctx, 5);
    if (forbidden != 0) return PROBE_NO_MATCH;
    // 0x67 gives ref_idc 3 and type 7, a sequence parameter set; with ref_idc 0 only an access
    // unit delimiter (9) or SEI (6) passes, as in 0x09.
    if (ref_idc != 0) {
        if (type != 7) return PROBE_NO_MATCH;
        pr_read(ctx, 8);  // profile_idc
        uint32_t constraints = pr_read(ctx, 8);
        pr_read(ctx, 8);  // level_idc
        if ((constraints & 0x1F) != 0) return PROBE_NO_MATCH;
    } else if (type != 9 && type != 6) {
        return PROBE_NO_MATCH;
    }
    if (pr_error(ctx)) return PROBE_NO_MATCH;
    write_es_catalogue(ctx->inst, 27, STREAM_KIND_VIDEO, 0xE0, 0);
    return PROBE_MATCH;
}

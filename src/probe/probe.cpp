// Container detection: a fixed sequence of tests, first anchored at the start
// of the source (phase A), then scans over a bounded prefix (phase B). The
// first test that matches decides, so the order is part of the behaviour.
#include "probe/probe.h"

#include <cstring>

#include "core/resources.h"
#include "core/start_codes.h"
#include "core/ts_packet.h"
#include "input/read_buffer.h"
#include "probe/catalogue.h"
#include "probe/es_tests.h"
#include "probe/headerless.h"
#include "core/id3_layout.h"
#include "probe/id3_tags.h"
#include "probe/ps_discovery.h"
#include "probe/ts_psi.h"

namespace {

constexpr uint32_t SHORT_SCAN_BYTES = 32768;
constexpr uint32_t RIFF = 0x52494646;  // "RIFF"
constexpr uint32_t WAVE = 0x57415645;  // "WAVE"
constexpr uint32_t PVA_SYNC = 0x4156;  // "AV"

enum class outcome { go_on, matched, failed };

bool is_audio_pes(uint32_t v) { return v >= 0x1C0 && v <= 0x1DF; }
bool is_video_pes(uint32_t v) { return v >= 0x1E0 && v <= 0x1EF; }

// A discovery that did not match may have left records and flags behind; the
// next test starts from the catalogue as it was before it.
void discard_partial(probe_context* ctx, int32_t dvd_substreams) {
    mpgdmux_instance* inst = ctx->inst;
    release_programs(inst);
    inst->file.info.system_stream_type = 0;
    inst->dvd_substreams = dvd_substreams;
}

outcome from(probe_result r) {
    if (r == PROBE_MATCH) return outcome::matched;
    if (r == PROBE_FATAL) return outcome::failed;
    return outcome::go_on;
}

outcome run_ps_discovery(probe_context* ctx) {
    int32_t dvd = ctx->inst->dvd_substreams;
    if (discover_program_stream(ctx) == 0) return outcome::matched;
    discard_partial(ctx, dvd);
    return outcome::go_on;
}

// Phase B scan: at each byte offset below limit that passes candidate, the
// test runs; a test that does not match resumes at the byte after it.
template <typename Candidate, typename Test>
outcome scan(probe_context* ctx, int64_t from, uint32_t limit, Candidate candidate, Test test) {
    if (!pr_seek(ctx, from)) return outcome::failed;
    while (pr_within(ctx, limit)) {
        if (!candidate()) {
            pr_skip_bits(ctx, 8);
            continue;
        }
        int64_t at = pr_cursor(ctx);
        outcome o = test();
        if (o != outcome::go_on) return o;
        if (!pr_seek(ctx, at + 1)) return outcome::failed;
    }
    return outcome::go_on;
}

template <typename Candidate, typename Test>
outcome scan(probe_context* ctx, uint32_t limit, Candidate candidate, Test test) {
    return scan(ctx, 0, limit, candidate, test);
}

// MPEG audio or ADTS frames where the tags in front of them end, or a little
// further (padding that a tag's size leaves out); the demux delivers the
// audio from there. The tests are those of a file without tags.
outcome audio_behind_tags(probe_context* ctx, int64_t audio) {
    for (int32_t n = 1; n < MAX_TAGS_IN_A_ROW; ++n) {
        if (!pr_seek(ctx, audio)) return outcome::failed;
        const int64_t next = id3v2_tag_end(ctx);
        if (next < 0) break;
        audio = next;
    }
    if (audio >= ctx->inst->total_size) return outcome::failed;
    // A tag's size is known, so a large one (cover art) costs a seek, not a
    // read: the frames are looked for behind it whatever the probe window.
    const int64_t end = audio + SHORT_SCAN_BYTES;
    if (end > int64_t(UINT32_MAX)) return outcome::failed;
    const uint32_t limit = uint32_t(end);
    outcome o = scan(ctx, audio, limit, [ctx] { return pr_peek(ctx, 12) == 0xFFF; },
                     [ctx] { return from(test_mpeg_audio(ctx)); });
    if (o == outcome::go_on)
        o = scan(ctx, audio, limit, [ctx] { return pr_peek(ctx, 12) == 0xFFF; }, [ctx] { return from(test_adts(ctx)); });
    if (o != outcome::matched) return outcome::failed;
    ctx->data_start = audio;
    return o;
}

// Phase A. Every test starts at offset 0 and goes back when it does not match.
outcome phase_a(probe_context* ctx) {
    auto back = [ctx] { return pr_seek(ctx, 0); };
    outcome o;

    // A RIFF WAVE file is audio for another reader.
    if (pr_peek(ctx, 32) == RIFF) {
        pr_skip_bytes(ctx, 8);
        if (pr_ok(ctx) && pr_peek(ctx, 32) == WAVE) return outcome::failed;
    }
    if (!back()) return outcome::failed;

    // Audio behind an ID3v2 tag, as almost every MP3 is stored. Whatever
    // else follows a tag is refused, as it always was.
    const int64_t tag_end = id3v2_tag_end(ctx);
    if (tag_end >= 0) return audio_behind_tags(ctx, tag_end);
    if (!back()) return outcome::failed;

    if ((pr_peek(ctx, 12)) == 0xFFF) {
        if ((o = from(test_mpeg_audio(ctx))) != outcome::go_on) return o;
        if (!back()) return outcome::failed;
    }
    if ((pr_peek(ctx, 12)) == 0xFFF) {
        if ((o = from(test_adts(ctx))) != outcome::go_on) return o;
        if (!back()) return outcome::failed;
    }

    if (is_ac3_sync(pr_peek(ctx, 16))) {
        if ((o = from(test_ac3(ctx, false))) != outcome::go_on) return o;
    } else {
        pr_skip_bytes(ctx, 16);
        if (pr_ok(ctx) && is_ac3_sync(pr_peek(ctx, 16)))
            if ((o = from(test_ac3(ctx, true))) != outcome::go_on) return o;
    }
    if (!back()) return outcome::failed;

    if (pr_peek(ctx, 32) == SEQUENCE_HEADER) {
        if ((o = from(test_mpeg_video(ctx))) != outcome::go_on) return o;
        if (!back()) return outcome::failed;
    }

    // Video behind a four-byte start code prefix. The run of zero bytes is
    // skipped within the probe window only: a file of nothing but zeros must
    // not be read to its end before the other tests have had their turn.
    if (pr_peek(ctx, 32) == 0) {
        while (pr_within(ctx, ctx->window) && pr_read(ctx, 8) == 0) {
        }
    }
    if (pr_ok(ctx) && pr_peek(ctx, 32) == NAL_START) {
        pr_skip_bits(ctx, 8);
        if (pr_ok(ctx) && pr_peek(ctx, 32) == SEQUENCE_HEADER)
            if ((o = from(test_mpeg_video(ctx))) != outcome::go_on) return o;
    }
    if (!back()) return outcome::failed;

    if (pr_peek(ctx, 32) == NAL_START) {
        if ((o = from(test_h264(ctx))) != outcome::go_on) return o;
        if (!back()) return outcome::failed;
    }

    uint32_t first = pr_peek(ctx, 32);
    if (first == PACK_START) {
        if ((o = run_ps_discovery(ctx)) != outcome::go_on) return o;
        if (!back()) return outcome::failed;
        first = pr_peek(ctx, 32);
    }
    if (is_audio_pes(first)) return from(catalogue_headerless_pes(ctx, STREAM_KIND_MPEG_AUDIO));
    if (is_video_pes(first)) return from(catalogue_headerless_pes(ctx, STREAM_KIND_VIDEO));

    if (pr_peek(ctx, 8) == TS_SYNC_BYTE) {
        if ((o = from(test_transport_stream(ctx))) != outcome::go_on) return o;
    }
    if (!back()) return outcome::failed;
    pr_skip_bytes(ctx, 4);
    if (pr_ok(ctx) && pr_peek(ctx, 8) == TS_SYNC_BYTE) {
        if ((o = from(test_transport_stream(ctx))) != outcome::go_on) return o;
    }
    if (!back()) return outcome::failed;

    // PVA: a first packet at offset 0 and the next one right behind it.
    if (pr_peek(ctx, 16) == PVA_SYNC) {
        pr_skip_bits(ctx, 16);
        uint32_t number = pr_read(ctx, 8);
        if (number == 1 || number == 2) {
            pr_skip_bytes(ctx, 3);
            pr_skip_bytes(ctx, pr_read(ctx, 16));
            if (pr_ok(ctx) && pr_peek(ctx, 16) == PVA_SYNC) {
                if (!back()) return outcome::failed;
                int32_t dvd = ctx->inst->dvd_substreams;
                if (discover_pva(ctx) == PROBE_MATCH) return outcome::matched;
                discard_partial(ctx, dvd);
            }
        }
    }
    if (!back()) return outcome::failed;
    return outcome::go_on;
}

// A transport stream further into the window than the short scan looks,
// searched before any PES or elementary stream reading of the same bytes.
// The first run of sync bytes that passes for one ends the search, found or
// not: its PSI search already covered the rest of the window.
outcome buried_transport_stream(probe_context* ctx) {
    if (ctx->inst->total_size <= SHORT_SCAN_BYTES) return outcome::go_on;
    if (!pr_seek(ctx, SHORT_SCAN_BYTES)) return outcome::failed;
    while (pr_within(ctx, ctx->window)) {
        pr_skip_to_byte(ctx, TS_SYNC_BYTE, ctx->window);
        if (!pr_within(ctx, ctx->window)) break;
        bool tried = false;
        outcome o = from(test_buried_transport_stream(ctx, tried));
        if (o != outcome::go_on || tried) return o;
        pr_skip_bits(ctx, 8);
    }
    return outcome::go_on;
}

outcome phase_b(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    const uint32_t window = ctx->window;
    outcome o;

    // Pack start codes, through a sliding value of the last four bytes read.
    if (!pr_seek(ctx, 0)) return outcome::failed;
    uint32_t recent = 0xFFFFFFFF;
    while (pr_within(ctx, window)) {
        recent = (recent << 8) | pr_read(ctx, 8);
        if (recent != PACK_START) continue;
        int64_t at = pr_cursor(ctx) - 4;
        if (!pr_seek(ctx, at)) return outcome::failed;
        int32_t dvd = inst->dvd_substreams;
        if (discover_program_stream(ctx) == 0) return outcome::matched;
        // A discovery that walked to the end of the window without finding a
        // stream has already seen every later pack of it: starting again at
        // each of them would find nothing new and cost time quadratic in the
        // window (a damaged file of stream-less packs would hang the open).
        bool walked_whole_window = !pr_within(ctx, window) && !pr_error(ctx);
        discard_partial(ctx, dvd);
        if (walked_whole_window) break;
        if (!pr_seek(ctx, at + 1)) return outcome::failed;
        recent = 0xFFFFFFFF;
    }

    if ((o = scan(ctx, SHORT_SCAN_BYTES, [ctx] { return pr_peek(ctx, 8) == TS_SYNC_BYTE; },
                  [ctx] { return from(test_transport_stream(ctx)); })) != outcome::go_on)
        return o;
    if ((o = buried_transport_stream(ctx)) != outcome::go_on) return o;
    if ((o = scan(ctx, window, [ctx] { return is_audio_pes(pr_peek(ctx, 32)); },
                  [ctx] { return from(catalogue_headerless_pes(ctx, STREAM_KIND_MPEG_AUDIO)); })) !=
        outcome::go_on)
        return o;
    if ((o = scan(ctx, window, [ctx] { return is_video_pes(pr_peek(ctx, 32)); },
                  [ctx] { return from(catalogue_headerless_pes(ctx, STREAM_KIND_VIDEO)); })) != outcome::go_on)
        return o;

    // From here on an unrecognised source is an elementary stream without streams.
    inst->file.info.num_programs = 1;
    inst->file.info.system_stream_type = SYSTEM_STREAM_ES;
    if ((o = scan(ctx, SHORT_SCAN_BYTES, [ctx] { return pr_peek(ctx, 12) == 0xFFF; },
                  [ctx] { return from(test_mpeg_audio(ctx)); })) != outcome::go_on)
        return o;
    if ((o = scan(ctx, SHORT_SCAN_BYTES, [ctx] { return pr_peek(ctx, 12) == 0xFFF; },
                  [ctx] { return from(test_adts(ctx)); })) != outcome::go_on)
        return o;
    if ((o = scan(ctx, window, [ctx] { return pr_peek(ctx, 32) == SEQUENCE_HEADER; },
                  [ctx] { return from(test_mpeg_video(ctx)); })) != outcome::go_on)
        return o;
    if (!pr_seek(ctx, 0)) return outcome::failed;
    scan(ctx, window, [ctx] { return pr_peek(ctx, 32) == NAL_START; }, [ctx] { return from(test_h264(ctx)); });
    // Whatever ends the last scan, a read or seek error included, the source
    // is an elementary stream: with the stream a test found, or with none.
    return outcome::matched;
}

// An MPEG audio or ADTS file that ends with an ID3v1 block: the block is
// metadata, not a frame, and is left out of the delivered audio.
void leave_out_trailing_tag(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    if (inst->file.info.system_stream_type != SYSTEM_STREAM_ES || inst->programs[0].info.num_streams != 1 ||
        inst->programs[0].streams[0].info.stream_kind != STREAM_KIND_MPEG_AUDIO)
        return;
    if (ends_with_id3v1(ctx, ctx->data_start + 1)) ctx->data_end = inst->total_size - ID3V1_BYTES;
}

}  // namespace

int32_t probe(mpgdmux_instance* inst, uint32_t probe_window) {
    auto* ctx = static_cast<probe_context*>(host_alloc(inst, uint32_t(sizeof(probe_context))));
    if (!ctx) {
        report_error(inst, "Unable to create a bitstream buffer");
        return 1;
    }
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->inst = inst;
    ctx->window = probe_window;
    mpgdmux_parser_settings settings;
    std::memset(&settings, 0, sizeof settings);
    if (create_parser_reader(inst, &ctx->parser, &settings, read_unit::bits) != 0) {
        host_free(inst, ctx);
        return 1;
    }
    outcome o = pr_seek(ctx, 0) ? phase_a(ctx) : outcome::failed;
    if (o == outcome::go_on && !ctx->out_of_memory) o = phase_b(ctx);
    if (ctx->out_of_memory) o = outcome::failed;
    if (o == outcome::matched) {
        leave_out_trailing_tag(ctx);
        inst->data_start = ctx->data_start;
        inst->data_end = ctx->data_end;
    }
    release_parser_reader(inst, &ctx->parser);
    host_free(inst, ctx);
    if (o == outcome::failed) {
        report_error(inst, "Unknown file type");
        return 1;
    }
    return 0;
}

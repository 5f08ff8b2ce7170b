// The probe's view of its private bit-mode parser: seek, peek, read and skip,
// the cursor, and the "within the window" test every scan uses.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "input/bit_reader.h"
#include "input/segment_list.h"

// Scratch state of one probe run. It is allocated once from the host so that
// the large per-PID and per-stream_id tables stay off the host's stack.
struct probe_context {
    mpgdmux_instance* inst;
    uint32_t window;           // probe_window in bytes
    int64_t packet_start;      // sync byte of the last transport packet the locator found
    int64_t ts_start;          // start of the first transport packet: discovery reads from there
    int64_t data_start;        // the demux's view of the source (instance data_start, data_end)
    int64_t data_end;
    mpgdmux_parser parser;

    // Transport stream PID table of the PID scan and the fallback scan.
    struct pid_state {
        uint8_t wanted;
        uint8_t done;
        uint8_t stream_type;
        uint8_t stream_id;
        uint8_t ts_scrambling;
        uint8_t pes_scrambling;
    };
    pid_state pids[PID_COUNT];

    // Program stream discovery.
    uint8_t seen_id[STREAM_ID_COUNT];
    uint8_t seen_sub[STREAM_ID_COUNT];

    // A descriptor copy could not be allocated (reported where it happened):
    // the open fails, whatever a later test would have matched.
    bool out_of_memory;
};

inline mpgdmux_parser* pr_parser(probe_context* ctx) { return &ctx->parser; }

inline bool pr_ok(const probe_context* ctx) { return !ctx->parser.error && !ctx->parser.end_of_data; }
inline bool pr_error(const probe_context* ctx) { return ctx->parser.error != 0; }

// The reader loads 4 bytes ahead of the cursor; the window bound is tested
// on that load position, as an unsigned 32-bit number.
inline bool pr_within(const probe_context* ctx, uint32_t limit) {
    return pr_ok(ctx) && uint32_t(ctx->parser.position) < limit;
}

inline int64_t pr_cursor(const probe_context* ctx) { return ctx->parser.position - ctx->parser.bit_count / 8; }

// false when the seek failed (error set); the end flag alone is not a failure.
inline bool pr_seek(probe_context* ctx, int64_t offset) {
    seek_parser(ctx->inst, &ctx->parser, offset);
    return !ctx->parser.error;
}

inline uint32_t pr_peek(probe_context* ctx, int32_t n) { return peek_bits(ctx->inst, &ctx->parser, n); }
inline uint32_t pr_read(probe_context* ctx, int32_t n) { return read_bits(ctx->inst, &ctx->parser, n); }
inline void pr_skip_bits(probe_context* ctx, int32_t n) { skip_bits(ctx->inst, &ctx->parser, n); }

// The byte k bytes after the cursor (the cursor on a byte boundary) without
// moving it; TS_BYTE_ABSENT (-1) past the end of the source or on a read
// error. Bytes beyond the window are read in behind the unread ones.
int32_t pr_byte_ahead(probe_context* ctx, int64_t k);

// Moves the cursor (on a byte boundary) to the next byte equal to value, or
// as far as pr_within(limit) holds: the result of a byte-by-byte scan, with
// the window searched in memory.
void pr_skip_to_byte(probe_context* ctx, uint8_t value, uint32_t limit);

// Skips n bytes, stopping as soon as the error or end flag is set. Long skips
// that stay clear of the end of the source are made with one seek.
void pr_skip_bytes(probe_context* ctx, int64_t n);

// Result of a sub-test of the probe.
enum probe_result : int32_t {
    PROBE_NO_MATCH = 0,
    PROBE_MATCH = 1,
    PROBE_FATAL = 2,
};

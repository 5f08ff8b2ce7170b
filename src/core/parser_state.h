// Resetting a parser's demux state when it is positioned somewhere new.
#pragma once
#include <cstdint>

#include "core/dvd_layout.h"
#include "core/instance.h"
#include "core/parser.h"

// Everything a seek forgets: the bit reader, the error and end flags, and the
// progress through the packet that was being read.
inline void reset_demux_state(mpgdmux_parser* parser) {
    parser->bit_count = 0;
    parser->bit_accumulator = 0;
    parser->error = 0;
    parser->end_of_data = 0;
    parser->unbounded_pes = 1;
    parser->packet_position = -1;
    parser->pts = -1;
    parser->handed_out = 0;
    parser->remaining = 0;
    parser->pes_payload_length = 0;
    parser->unbounded_complete = 1;
    parser->pending_code = 0;
    parser->dvd.nav_buffer[NAV_DSI_ILVU_FLAGS] = 0;
    // Continuity and PES progress of every stream, and the packet in hand.
    parser->current_pid = -1;
    reset_stream_progress(parser);
}

// Each stream's progress knows its catalogue record, so that the packet step
// finds the output without indexing the catalogue again. The records stay
// where they are for the instance's life: set when a parser's reader is made.
inline void attach_stream_records(mpgdmux_parser* parser) {
    mpgdmux_instance* inst = parser->instance;
    stream_progress* s = parser->progress;
    for (int program = 0; program < MAX_PROGRAMS; ++program)
        for (int stream = 0; stream < MAX_STREAMS; ++stream, ++s)
            s->record = inst ? &inst->programs[program].streams[stream] : nullptr;
}

// mpgdmux_parser: one reader of a source with its read window, routing and
// demux state. Host parsers, the probe, the DVD opener, the MZL measurement,
// the index build and stream mode all use this record.
#pragma once
#include <cstdint>

#include "core/capacities.h"
#include "core/pes_packet.h"
#include "core/records.h"
#include "mpgdmux.h"

struct mpgdmux_instance;

// Transport and PVA streams interleave packets of several selected streams on
// one parser, so continuity and PES progress are kept per stream (indexed by
// program * MAX_STREAMS + stream), not once per parser.
struct stream_record;

struct stream_progress {
    stream_record* record;   // the catalogue's record of this stream (fixed for the instance's life)
    int64_t start_pts;       // PTS of a PES header whose payload begins in a later packet
    int32_t pes_left;        // payload bytes of the bounded PES packet still to come
    int16_t last_counter;    // continuity_counter of the PID's last packet / PVA counter of the last taken, -1 none
    uint8_t unbounded;       // the PES packet in progress has no announced length
    uint8_t need_start;      // packets are passed over until the next PES start
    uint8_t start_pending;   // the first record of a PES packet is still to be sent
    uint8_t header_pending;  // a PES header cut by its packet's end waits in header_buffer
    uint8_t after_gap;       // the stream's next record is the first after a continuity gap
    uint8_t cut_warned;      // a cut by the end of the source has been reported
    int32_t gaps;            // continuity gaps seen, for the warnings' cap and count
    int64_t pes_position;    // source position of the packet that began the PES packet in progress, -1 after a gap
};

// What the demux has said to the host's warning sink about the source, so
// that a damaged source costs a few lines per kind and one count at its end.
// All zero at the parser's creation.
struct demux_warnings {
    int64_t sync_lost_at;     // where the packets went out of step, while sync_lost
    int64_t sync_losses;
    uint8_t sync_lost;
    uint8_t in_sync;          // a packet has been taken since the parser was positioned
    uint8_t end_reported;     // the end of the source and the counts have been reported
};

inline constexpr int PROGRESS_SLOTS = MAX_PROGRAMS * MAX_STREAMS;

struct mpgdmux_parser {
    mpgdmux_parser_settings settings;  // copied at creation
    int32_t slot_index;                // parser number - 1

    // Route tables (cleared at creation).
    route_entry pid_table[PID_COUNT];             // TS PIDs; PVA stream numbers 1 and 2
    route_entry stream_id_table[STREAM_ID_COUNT]; // PES stream_id
    route_entry substream_table[STREAM_ID_COUNT]; // DVD substream ids

    // --- read side ---
    read_buffer* buffer;       // own buffer, or the instance's splitter buffer
    uint8_t* cur;              // next unread byte of the window
    uint32_t bit_accumulator;  // bit reader: next bits, first in the MSB
    uint8_t* pes_end;          // end of the current PES packet in the window
    uint8_t* packet_end;       // end of the current transport / PVA packet in the window
    uint8_t* window_end;       // one past the last valid byte
    int32_t bit_count;
    int64_t position;          // source position of cur (bit mode: of the next byte to load)
    int32_t file_handle;       // 0 = none
    int32_t container_kind;    // copy of system_stream_type
    int32_t error;
    int32_t end_of_data;
    int64_t saved_file_position;
    int32_t unbounded_video;   // copy of unbounded_video_pes
    int32_t file_list;         // copy of file_list_source
    int32_t dvd;               // copy of dvd_title_set
    int32_t segment_index;
    int32_t cell_index;
    int32_t sleeping;
    int32_t bit_mode;
    mpgdmux_instance* instance;
    // Offset in the open file at which its next read continues, kept by the
    // input layer because the host's file functions cannot be asked for it.
    int64_t file_offset;

    // --- demux side ---
    int64_t pts;               // 27 MHz, -1 = none
    int64_t packet_position;
    int32_t remaining;         // payload bytes of the current packet not yet delivered
    int32_t handed_out;        // bytes described by the last pull record, not yet consumed
    int32_t pes_payload_length;
    int32_t unbounded_complete;
    int32_t current_stream_id;
    uint32_t pending_code;
    int64_t stop_position;
    int32_t unbounded_pes;
    int32_t current_pid;
    int32_t last_counter;
    uint8_t nav_buffer[NAV_BUFFER_BYTES];
    int32_t reading_dsi;
    int64_t ilvu_end;
    // Source bytes the jumps to other cells and interleaved units moved the
    // position by during the current push (negative for a jump back), so
    // that the push can tell the bytes it read from the distance it moved.
    int64_t jumped;
    // --- demux subsystem ---
    int32_t record_ready;      // a delivery wrote the caller's packet_info
    route_entry continue_route;  // the stream of the packet whose payload is in progress
    // A transport stream PES header that runs into the next packet of its PID
    // is put together here (one at a time: a newer one replaces it).
    uint8_t header_buffer[PES_HEADER_ROOM];
    int32_t header_fill;
    int32_t header_pid;
    int32_t header_stream_id;
    uint32_t record_flags;     // packet_info flags of the next record made (PACKET_AFTER_GAP)
    demux_warnings warnings;
    stream_progress progress[PROGRESS_SLOTS];
};

// The state of every stream after a seek: no counter seen, and the packets
// that follow are taken as continuation data until the next PES start.
inline void reset_stream_progress(mpgdmux_parser* parser) {
    for (stream_progress& s : parser->progress) {
        s.start_pts = -1;
        s.pes_left = 0;
        s.last_counter = -1;
        s.unbounded = 1;
        s.need_start = 0;
        s.start_pending = 0;
        s.header_pending = 0;
        s.after_gap = 0;
    }
    parser->record_ready = 0;
    parser->record_flags = 0;
    parser->warnings.sync_lost = 0;
    parser->warnings.in_sync = 0;
    parser->header_fill = 0;
}

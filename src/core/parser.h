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
struct stream_record;

// Transport and PVA streams interleave packets of several selected streams on
// one parser, so continuity and PES progress are kept per stream (indexed by
// program * MAX_STREAMS + stream), not once per parser.
struct stream_progress {
    stream_record* record;   // the catalogue's record of this stream (fixed for the instance's life)
    int64_t start_pts;       // PTS of a PES header whose payload begins in a later packet
    int64_t start_dts;       // and its DTS
    int32_t pes_left;        // payload bytes of the bounded PES packet still to come
    int16_t last_counter;    // continuity_counter of the PID's last packet / PVA counter of the last taken, -1 none
    uint8_t unbounded;       // the PES packet in progress has no announced length
    uint8_t need_start;      // packets are passed over until the next PES start
    uint8_t start_pending;   // the first record of a PES packet is still to be sent
    uint8_t header_pending;  // a PES header cut by its packet's end waits in the parser's cut_header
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
    // Program streams: the stream_ids (and DVD substream ids) seen or in the
    // catalogue, one bit each, so that a stream the catalogue lacks is said once.
    bool ids_marked;          // the catalogue's ids are in the bits
    uint8_t stream_ids_seen[STREAM_ID_COUNT / 8];
    uint8_t substream_ids_seen[STREAM_ID_COUNT / 8];
};

inline constexpr int PROGRESS_SLOTS = MAX_PROGRAMS * MAX_STREAMS;

// A transport stream PES header that runs into the next packet of its PID is
// put together here (one at a time: a newer one replaces it).
struct pes_header_assembly {
    uint8_t bytes[PES_HEADER_ROOM];  // the header from its length field on
    int32_t fill;                    // bytes of it gathered so far
    int32_t pid;                     // the PID whose next packet completes it
    int32_t stream_id;               // the stream_id of its start code
};

// Where a parser stands in a DVD-Video title: the cell it reads, the
// interleaved unit of a multi-angle block, and the last navigation pack.
struct dvd_playback_state {
    int32_t cell_index;  // current cell of the title's cell_table; cell_count once the last is read
    // Set while a search information packet is read into nav_buffer: its old
    // flags must not steer an interleaved unit jump half way through.
    int32_t reading_dsi;
    int64_t ilvu_end;    // last source byte of the current interleaved unit
    // Source bytes the jumps to other cells and interleaved units moved the
    // position by during the current push (negative for a jump back), so
    // that the push can tell the bytes it read from the distance it moved.
    int64_t jumped;
    uint8_t nav_buffer[NAV_BUFFER_BYTES];  // the last presentation control and search information
};

// The PAT and PMTs as the demux sees them go by, so that a change of the
// programme (new PIDs after a boundary) is reported where it happens.
inline constexpr int32_t PSI_SECTION_BYTES = 1024;  // the longest PAT or PMT section
inline constexpr int32_t WATCHED_PROGRAMS = 32;

struct watched_program {
    int32_t number;      // program_number
    int32_t pmt_pid;
    int32_t version;     // of the last PMT seen, -1 none yet
    int32_t versions;    // PMT versions reported, for the warnings' cap and count
    bool catalogued;     // the catalogue has the program: its first PMT seen is no change
};

struct psi_watch {
    bool started;               // PID 0 and the catalogue's PMT PIDs are watched
    int32_t pat_version;        // of the last PAT seen, -1 none yet
    int32_t pat_versions;       // PAT versions reported
    int32_t program_count;
    watched_program programs[WATCHED_PROGRAMS];
    // A section being put together from the packets of one PID.
    int32_t pid;                // -1 none
    int32_t next_counter;       // continuity_counter of the packet that continues it
    int32_t fill;
    int32_t need;               // its whole length, once its header is in
    int64_t position;           // of the packet that began it
    uint8_t section[PSI_SECTION_BYTES];
};

struct file_backend;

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
    int32_t bit_count;         // bits of bit_accumulator not yet read
    int64_t position;          // source position of cur (bit mode: of the next byte to load)
    const file_backend* files; // how the source's files are opened, positioned and read (chosen with the reader)
    int32_t file_handle;       // 0 = none
    int32_t container_kind;    // copy of system_stream_type
    int32_t error;             // sticky: a read or a host call failed; the reader stops
    int32_t end_of_data;       // sticky: the source (or the fed bytes) ended
    // Segment-relative offset a sleeping parser's file is put back to on
    // waking (also recorded by a jump that seeks).
    int64_t saved_file_position;
    int32_t unbounded_video;   // copy of unbounded_video_pes
    bool reads_file_list;      // copy of file_list_source: segments are crossed at their ends
    bool reads_title_set;      // copy of dvd_title_set: cells and interleaved units are followed
    bool reads_bits;           // the bit reader is in use: a seek fills bit_accumulator
    int32_t segment_index;     // the segment whose file is open (or would be, while sleeping)
    int32_t sleeping;          // the file is closed until the next use wakes the parser
    mpgdmux_instance* instance;  // the instance the parser belongs to
    // Offset in the open file at which its next read continues, kept by the
    // input layer because the host's file functions cannot be asked for it.
    int64_t file_offset;

    // --- demux side ---
    int64_t pts;               // 27 MHz, -1 = none
    int64_t dts;               // of the same header, 27 MHz, -1 = none (read with pts, looked at only with it)
    int64_t packet_position;   // source position of the packet (pack, transport packet) of the next record
    int32_t remaining;         // payload bytes of the current packet not yet delivered
    int32_t handed_out;        // bytes described by the last pull record, not yet consumed
    int32_t pes_payload_length;  // payload bytes the current PES packet announced
    int32_t unbounded_complete;  // the packet of unannounced length in progress has ended (or none is)
    int32_t current_stream_id;   // stream_id of the packet being read
    // A start code (or transport packet header) read when the window held too
    // few bytes to go on: handled first by the next call. 0 = none.
    uint32_t pending_code;
    // Not 0: a search past this source position ends the data (the time stamp
    // measurement of file lists).
    int64_t stop_position;
    int32_t unbounded_pes;     // the PES packet being read announced no length
    int32_t current_pid;       // PID of the transport packet in hand, -1 none
    dvd_playback_state dvd;    // DVD-Video title sets only
    // --- demux subsystem ---
    int32_t record_ready;      // a delivery wrote the caller's packet_info
    route_entry continue_route;  // the stream of the packet whose payload is in progress
    uint32_t record_flags;     // packet_info flags of the next record made (PACKET_AFTER_GAP)
    demux_warnings warnings;
    psi_watch psi;
    pes_header_assembly cut_header;  // transport streams only
    // Per stream of the catalogue (transport and PVA streams), and one more,
    // of no stream, for the routes of watched PIDs.
    stream_progress progress[PROGRESS_SLOTS + 1];
};

// The state of every stream after a seek: no counter seen, and the packets
// that follow are taken as continuation data until the next PES start.
inline void reset_stream_progress(mpgdmux_parser* parser) {
    for (stream_progress& s : parser->progress) {
        s.start_pts = -1;
        s.start_dts = -1;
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
    parser->cut_header.fill = 0;
}

// Private records shared by every subsystem: segments, cells, read buffers,
// route entries and the catalogue tables.
#pragma once
#include <cstdint>

#include "core/capacities.h"
#include "mpgdmux.h"

// One file of a file-mode source, occupying source positions [start, last].
struct segment_entry {
    int64_t start;
    int64_t last;
    void* name;          // library-owned copy, narrow or 16-bit per `wide`; null for a split source
    int64_t size;
    int64_t pts_offset;  // 27 MHz units, added to time stamps read from this segment (MZL lists)
    int32_t wide;
};

// One selected cell of a DVD-Video title or menu, in playback order.
struct cell_entry {
    int64_t duration;
    int64_t start_pos;
    int64_t end_pos;
    int64_t start_time;
    int64_t pts_offset;
    int32_t segment_index;
};

// A parser's read buffer. Window start is segment-relative; a negative value
// (-1 - capacity) marks "no valid window" so the first read always refills.
struct read_buffer {
    int32_t capacity;
    uint8_t* data;
    int64_t window_start;
    int32_t first_split_read;
    // --- input layer: the block malloc_ex gave, in which data is aligned ---
    uint8_t* block;
};

// Routing of one PID, stream_id or substream id to a catalogue stream.
struct route_entry {
    uint8_t selected;  // ROUTE_*
    uint8_t program;
    uint8_t stream;
    uint8_t watch;     // transport streams: WATCH_* bits
};

// route_entry.selected. Any value but 0 stops the transport packet step's
// walk over unselected PIDs; a watched PID's route names the progress slot
// after the last stream's, which has no stream record, so that the step
// leaves its packets to the routine at no cost to the walk.
inline constexpr uint8_t ROUTE_STREAM = 1;   // a selected stream of the catalogue
inline constexpr uint8_t ROUTE_WATCHED = 2;  // not selected: looked at for the warnings

// route_entry.watch: what the demux looks at the PID's packets for.
inline constexpr uint8_t WATCH_PSI = 1;         // the PAT or a PMT
inline constexpr uint8_t WATCH_NEW_STREAM = 2;  // a stream a later PMT announced, not in the catalogue

struct index_chunk;       // defined by the index subsystem
struct avc_stream_state;   // defined by the index subsystem
struct hevc_stream_state;  // defined by the index subsystem

// A PES start met while the picture search of the PES packet before it is
// pending, or after it ended with the packet's last bytes still to be looked
// at: a picture may begin in them. The assembly buffer then holds the bytes of
// the packets since the last one whose search ended; a picture found in them
// belongs to the packet its first byte lies in. Bytes before owner_begin and
// between owner_end and later_offset are of packets that have their entry or
// get none; those from owner_begin to owner_end are of the packet of `building`.
struct pes_handover {
    index_entry later;     // the latest PES packet's entry, waiting for the search to settle
    int32_t owner_begin;
    int32_t owner_end;
    int32_t later_offset;  // where the latest packet's bytes begin in the assembly buffer
    int32_t pending_begin; // where the picture still collected began in it, -1 when none has begun
    uint8_t waiting;       // `later` holds a PES start
    uint8_t tail_size;
    uint8_t tail[4];       // the last payload bytes of the current PES packet
};

// Index part of a stream record, owned by the index subsystem.
struct stream_index_part {
    index_chunk* head;
    uint32_t count;
    index_chunk* tail;              // last chunk, so that appending does not walk the list
    uint32_t tail_first;            // entry number of the tail's slot 0
    index_entry building;           // entry under construction
    uint8_t* assembly_buffer;
    int32_t assembly_fill;
    int32_t assembly_capacity;
    uint8_t picture_state;
    uint8_t video_syntax;
    avc_stream_state* avc;          // allocated by a build for video streams, released at its end
    hevc_stream_state* hevc;        // the same for HEVC streams (instead of avc)
    pes_handover handover;
};

struct stream_record {
    stream_info_struct info;        // the public head, copied out by the getter
    bufstream* out_bufstream;       // attached output, null = none
    int32_t copy_limit;             // query_delivery result: 0 = pull delivery
    stream_index_part index;
};

struct program_record {
    program_info_struct info;
    stream_record streams[MAX_STREAMS];
};

struct file_record {
    file_info_struct info;
};

// One block of index entries of a stream; the list of a stream is doubly linked.
struct index_chunk {
    index_entry* entries;  // INDEX_CHUNK_ENTRIES entries
    uint32_t capacity;
    index_chunk* next;
    index_chunk* prev;
};

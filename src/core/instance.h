// mpgdmux_instance: the one state object behind every export. It embeds every
// fixed-capacity table, so that opening and demultiplexing never grow one.
#pragma once
#include <cstdint>

#include "core/capacities.h"
#include "core/parser.h"
#include "core/records.h"
#include "mpgdmux.h"

struct mpgdmux_instance;

using demux_routine_fn = int32_t (*)(mpgdmux_instance*, mpgdmux_parser*, packet_info* out);
using next_byte_fn = uint32_t (*)(mpgdmux_instance*, mpgdmux_parser*);
using next_u16_fn = uint32_t (*)(mpgdmux_instance*, mpgdmux_parser*);
using next_u32_fn = uint32_t (*)(mpgdmux_instance*, mpgdmux_parser*);
using skip_bytes_fn = int32_t (*)(mpgdmux_instance*, mpgdmux_parser*, int32_t n);

enum ifo_kind_value : int32_t {
    IFO_KIND_NONE = 0,
    IFO_KIND_VMG = 1,
    IFO_KIND_VTS_MENU = 2,
    IFO_KIND_VTS = 3,
    IFO_KIND_RTR = 4,
};

// Where a stream mode session stands: before its init, waiting for enough
// bytes to tell the container kind, or demultiplexing what is fed.
enum class stream_mode_phase : int32_t { not_started = 0, detecting = 1, demultiplexing = 2 };

// Stream mode state, kept in the instance.
struct stream_mode_state {
    mpgdmux_sm_init_settings settings;  // the host's record, copied at init
    int32_t available;     // bytes announced on the input and not yet consumed
    stream_mode_phase state;
    int32_t stream_count;  // outputs added (mpegDemuxStreamModeAddStream)
    int32_t min_bytes;     // bytes the routine needs in the window before it runs (sm_min_bytes)
    // Bytes of a packet being passed over that lie beyond the fed bytes; the
    // stream-mode skip leaves them for the next feed to pass.
    int32_t skip_left;
    // Set while mpegDemuxStreamModeDone runs the last pass: no more bytes will
    // come, so the end of the window is the end of the data.
    int32_t draining;
    // A transport stream's packet period has been learnt from its first
    // bytes (ts_extra_bytes holds it).
    int32_t ts_period_known;
    // ID3v2 tags in front of an elementary stream are passed over before
    // detection: leading_tags_passed once the first bytes are no tag (or
    // MAX_TAGS_IN_A_ROW were passed), tag_left of the tag being passed.
    int32_t leading_tags_passed;
    int32_t tags_passed;
    int64_t tag_left;
    // Bytes at the end of the fed ones that the routine is not given yet: the
    // last 128 bytes of MPEG audio, which may be an ID3v1 block, until the drain
    // tells whether they are.
    int32_t held_back;
    read_buffer buffer;    // never owns data: the window points into the host's input
    mpgdmux_parser parser;
};

struct mpgdmux_instance {
    mpgdmux_settings settings;  // the host's record, copied at creation
    void* user;                 // the host's pointer, first argument of every resource call

    uint8_t source_name[SOURCE_NAME_BYTES];  // narrow bytes, or 16-bit characters when wide_name

    // Segment list.
    int32_t segment_count;
    segment_entry* segments;   // library-owned array of segment_count entries
    int64_t total_size;        // the sum of the segment sizes: the source's length

    int32_t source_open;       // a source is open in file mode
    int32_t wide_name;         // source_name holds 16-bit characters

    // Source kind flags and DVD-Video state (cleared at each open and close).
    int32_t file_list_source;  // the name was an MZL list of files
    int32_t dvd_title_set;     // the name was an IFO file: its title set's VOB files are read
    int32_t ifo_kind;          // ifo_kind_value of the IFO file
    uint8_t* ifo_image;        // the whole IFO file, read at open
    int64_t ifo_size;          // bytes of ifo_image
    int32_t title_set_number;  // nn of the name VTS_nn_0.IFO, which names its VOB files
    int32_t cell_count;        // entries of cell_table
    cell_entry* cell_table;    // the selected title's cells in playback order

    // Probe results (cleared with the catalogue).
    int32_t dvd_substreams;    // private stream 1 and 2 payloads start with a DVD substream id
    int32_t ts_extra_bytes;    // 0, or 4: the time stamp before each transport packet's sync byte
    int32_t pes_only;          // a bare sequence of PES packets, without pack headers
    int32_t unbounded_video_pes;  // in such a source the first video PES packet announces no length
    // The source's data as the probe found it, when other bytes lie around
    // it: a transport stream behind junk, audio between ID3 tags. A parser
    // placed before data_start reads from there; an elementary stream ends
    // at data_end (0: at the end of the source). Positions stay file positions.
    int64_t data_start;
    int64_t data_end;

    // Parsers 1 to 64.
    mpgdmux_parser* parsers[MAX_PARSERS];  // null where no parser of that number exists
    int32_t parser_count;

    // Catalogue.
    file_record file;
    program_record programs[MAX_PROGRAMS];
    // An elementary AC-3 stream with 16-byte prefixes: the first frame's size,
    // and 1 when its 16-bit words are in big-endian order (0 byte-swapped).
    int32_t ac3_frame_size;
    int32_t ac3_big_endian;

    // Routines installed by the routine selection: the container's demux
    // routine, and the byte reader slots of the mode (file or stream).
    demux_routine_fn demux_routine;
    next_byte_fn next_byte;
    next_u16_fn next_u16;
    next_u32_fn next_u32;
    skip_bytes_fn skip_bytes;

    read_buffer* splitter_buffer;  // only with split_source

    int32_t streaming_mode;    // a stream mode session is on (from its init to its done)
    stream_mode_state sm;

    // Resolved host resources (never null after mpegDemuxNew).
    mpgdmux_printf_ex err_printf_ex;
    mpgdmux_printf_ex wrn_printf_ex;
    mpgdmux_printf_ex inf_printf_ex;
    mpgdmux_progress_ex prg_printf_ex;
    mpgdmux_malloc_ex malloc_ex;
    mpgdmux_free_ex free_ex;
};

// Fixed capacities of the tables that live inside the instance and its parsers.
#pragma once
#include <cstdint>

#include "core/dvd_layout.h"

inline constexpr int MAX_PROGRAMS = 32;
inline constexpr int MAX_STREAMS = 64;
inline constexpr int MAX_PARSERS = 64;
inline constexpr int PID_COUNT = 8192;           // 13-bit transport stream PIDs
inline constexpr int STREAM_ID_COUNT = 256;      // PES stream_id and DVD substream ids

inline constexpr int32_t DEFAULT_BUFFER_CAPACITY = 1048576;  // 1 MiB read window
inline constexpr int32_t DVD_BUFFER_CAPACITY = 262144;       // 256 KiB for DVD-Video title sets
inline constexpr uint32_t READ_BUFFER_ALIGNMENT = 4096;     // a read window's data area starts on a page

inline constexpr int SOURCE_NAME_BYTES = 65536;  // room for 32,767 wide characters and the terminator
inline constexpr int MAX_NAME_CHARS = 32767;

// The last navigation pack's two packets, as a parser keeps them.
inline constexpr int NAV_BUFFER_BYTES = NAV_PCI_BYTES + NAV_DSI_BYTES;

inline constexpr int MAX_SEGMENTS_DVD = 10;      // video_ts / vts_nn_0..9 files
// Cells a DVD-Video title or menu may select. Real titles select at most a few
// thousand; a crafted program chain table can name 65,535 program chains of
// 255 cells each (16.7 million cells), so a title above this is refused.
inline constexpr int32_t MAX_TITLE_CELLS = 65535;
// Sectors from a cell's first sector at whose starts its first navigation
// pack is looked for. Every VOBU begins with a navigation pack, so on a real
// disc it is the cell's first sector; the few sectors after it forgive an
// IFO that is off by a little. A cell with none there keeps the start time
// of the cell before it, and a crafted table of thousands of cells that lie
// where no navigation pack is costs a few sector reads each, not a scan of
// each cell's whole range.
inline constexpr int32_t NAV_PACK_SEARCH_SECTORS = 16;
// Read window of the reader that opens a title set: the sectors of one
// cell's search, so that measuring a cell reads what its search looks at and
// not a whole parser window.
inline constexpr int32_t DVD_OPENER_BUFFER_CAPACITY = NAV_PACK_SEARCH_SECTORS * int32_t(DVD_SECTOR_BYTES);

inline constexpr uint32_t INDEX_CHUNK_ENTRIES = 9000;
inline constexpr int32_t ASSEMBLY_LIMIT = 131072;

// H.264 parameter set tables of the index's picture classification.
inline constexpr int AVC_MAX_SPS = 32;              // seq_parameter_set_id 0..31
inline constexpr int AVC_MAX_PPS = 256;             // pic_parameter_set_id 0..255
inline constexpr int AVC_MAX_REF_FRAMES_IN_CYCLE = 255;

// HEVC parameter set tables of the index's picture classification.
inline constexpr int HEVC_MAX_SPS = 16;             // sps_seq_parameter_set_id 0..15
inline constexpr int HEVC_MAX_PPS = 64;             // pps_pic_parameter_set_id 0..63

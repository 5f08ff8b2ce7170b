// The MPEG-2 and MPEG-1 PES header parsers. Both read the header in place,
// bounded by the window end, after the caller's window guard.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/pes_packet.h"
#include "core/source_time.h"

// Results besides a payload length > 0.
inline constexpr int32_t PES_EMPTY = 0;         // no payload (or an unannounced length)
inline constexpr int32_t PES_FAILED = -1;       // error set, or a skip failed
inline constexpr int32_t PES_NOT_TAKEN = -2;    // not a header of this form, or not selected: search on
inline constexpr int32_t PES_END = -3;          // the data ended inside the packet
inline constexpr int32_t PES_HEADER_CUT = -4;   // the header runs past limit (the end of a transport packet)

// Window guard: the longest MPEG-1 header after the start code (the MPEG-2
// form takes PES_HEADER_ROOM).
inline constexpr int32_t GUARD_MPEG1 = 35;

// cur points at the PES_packet_length field (the start code has been read).
// limit: the last byte the header may occupy is before it (window end, or the
// end of the current transport packet).
int32_t parse_pes_header(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit);
int32_t parse_mpeg1_pes_header(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit);

// An MPEG-2 PES header held in memory (b: its length field, n bytes there).
struct pes_fields {
    int32_t length;        // PES_packet_length
    int32_t header_bytes;  // from the length field to the first payload byte
    int64_t pts;           // 27 MHz, -1 none (no source offset added)
    int64_t dts;           // the same, -1 when the header has none
};
// 1: complete; 0: more bytes needed; -1: not an MPEG-2 header, or corrupt.
int32_t read_pes_fields(const uint8_t* b, int32_t n, pes_fields* f);

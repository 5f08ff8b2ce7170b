// The MPEG-2 and MPEG-1 PES header parsers. Both read the header in place,
// bounded by the window end, after the caller's window guard.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/pes_packet.h"
#include "core/source_time.h"

// What a PES header parser made of the header at cur.
enum class pes_outcome : int32_t {
    taken,      // cur at the first payload byte
    not_taken,  // not a header of this form, or not selected: search on
    end,        // the data ended inside the packet
    cut,        // the header runs past limit (the end of a transport packet)
    failed,     // error set, or a skip failed
};
struct pes_header_read {
    pes_outcome outcome;
    int32_t payload;  // taken: payload bytes after the header; 0 for none, or an unannounced length
};

// Window guard: the longest MPEG-1 header after the start code (the MPEG-2
// form takes PES_HEADER_ROOM).
inline constexpr int32_t GUARD_MPEG1 = 35;

// cur points at the PES_packet_length field (the start code has been read).
// limit: the last byte the header may occupy is before it (window end, or the
// end of the current transport packet).
pes_header_read parse_pes_header(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit);
pes_header_read parse_mpeg1_pes_header(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit);

// An MPEG-2 PES header held in memory (b: its length field, n bytes there).
struct pes_fields {
    int32_t length;        // PES_packet_length
    int32_t header_bytes;  // from the length field to the first payload byte
    int64_t pts;           // 27 MHz, -1 none (no source offset added)
    int64_t dts;           // the same, -1 when the header has none
};
// 1: complete; 0: more bytes needed; -1: not an MPEG-2 header, or corrupt.
int32_t read_pes_fields(const uint8_t* b, int32_t n, pes_fields* f);

// The start code search shared by the program stream, transport stream and
// PVA routines.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Offset of the first 00 00 01 prefix in [from, to) whose fourth byte also lies
// before to, or -1.
inline int32_t find_prefix(const uint8_t* from, const uint8_t* to) {
    const uint8_t* last = to - 3;  // a code starting here still fits
    for (const uint8_t* q = from; q < last; ++q) {
        if (q[2] > 1) {
            q += 2;  // neither q+1 nor q+2 can start a prefix that needs q[2] = 0 or 1 at offset 0/1
            continue;
        }
        if (q[0] == 0 && q[1] == 0 && q[2] == 1) return int32_t(q - from);
    }
    return -1;
}

// Reads the next start code (00 00 01 xx) into *code, leaving cur after it.
// A code kept in pending_code is taken first. Returns 0 with a code, 1 on
// error, 2 at the end of the data or past stop_position.
int32_t next_start_code(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* code);

// The same search bounded to [cur, packet_end), the payload of the current
// transport or PVA packet, so that it never reads into the next packet's
// header: returns 0 with a code, 3 when the rest of the packet holds none (cur
// is then at packet_end), 1 on error, 2 at the end of the data.
inline constexpr int32_t NO_CODE_IN_PACKET = 3;
int32_t next_start_code_in_packet(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* code);

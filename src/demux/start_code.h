// The start code search shared by the program stream, transport stream and
// PVA routines.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/instance.h"

// Offset of the first 00 00 01 prefix in [from, to) whose fourth byte also lies
// before to, or -1. A code right at from is the common case (packets follow
// each other); past it, the search looks for the 01 byte with memchr, which
// reads the window a machine word or more at a time, and tests the two bytes
// before each one it finds.
inline int32_t find_prefix(const uint8_t* from, const uint8_t* to) {
    if (to - from < 4) return -1;
    if (from[0] == 0 && from[1] == 0 && from[2] == 1) return 0;
    const uint8_t* q = from + 3;  // the 01 byte of a prefix starting at from + 1
    const uint8_t* end = to - 1;  // a prefix starting before to - 3 has its 01 byte before to - 1
    while (q < end) {
        const void* hit = std::memchr(q, 1, size_t(end - q));
        if (!hit) return -1;
        q = static_cast<const uint8_t*>(hit);
        if (q[-1] == 0 && q[-2] == 0) return int32_t(q - 2 - from);
        ++q;
    }
    return -1;
}

// First j in [0, limit) at which the four bytes from + j are 00 00 01 id, or -1.
inline int32_t find_marker(const uint8_t* from, int32_t limit, uint8_t id) {
    const uint8_t* q = from + 2;
    const uint8_t* end = from + (limit > 0 ? limit : 0) + 2;
    while (q < end) {
        const void* hit = std::memchr(q, 1, size_t(end - q));
        if (!hit) return -1;
        q = static_cast<const uint8_t*>(hit);
        if (q[-1] == 0 && q[-2] == 0 && q[1] == id) return int32_t(q - 2 - from);
        ++q;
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

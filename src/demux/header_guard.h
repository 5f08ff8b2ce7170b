// The window guard before a PES header is parsed in place.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "demux/byte_readers.h"

inline constexpr int32_t GUARD_GO_ON = 0;

// Stream mode: a header of need bytes after a start code that the fed bytes
// cut is left for the next feed, with its code kept in pending_code.
inline bool wait_for_header(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t need, uint32_t code) {
    if (!more_may_come(inst) || window_bytes(p) >= need) return false;
    p->pending_code = code;
    p->end_of_data = 1;
    return true;
}

// Makes need bytes readable at cur. At the true end of a file-mode source the
// header is parsed with the bytes that remain (GUARD_GO_ON); when the bytes
// may still come (stream mode) the start code is kept for the next call and 2
// is returned; 1 on error.
inline int32_t header_guard(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t need, uint32_t code) {
    // Between feeds one payload byte more: a header that ends the fed bytes
    // would give an empty first record, and its time stamp would be lost.
    if (more_may_come(inst)) need += 1;
    // Usually the window holds the header already.
    int32_t avail = window_bytes(p);
    if (avail < need) avail = guard_window(inst, p, need);
    if (p->error) return 1;
    if (avail >= need) return GUARD_GO_ON;
    if (!more_may_come(inst) && !source_has_more(inst, p) && avail > 0) {
        p->end_of_data = 0;  // bytes remain in the window: the source has not ended for this parser
        return GUARD_GO_ON;
    }
    p->end_of_data = 1;
    p->pending_code = code;
    return 2;
}

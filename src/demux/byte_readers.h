// The four reader slots (next_byte, next_u16, next_u32, skip_bytes) in their
// file-mode and stream-mode forms, and the window helpers the demux routines
// share. The common path of a byte read is a compare, a load and two
// increments; the refill is out of line.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/instance.h"

// Unread bytes between cur and the window end (never negative).
inline int32_t window_bytes(const mpgdmux_parser* p) {
    if (!p->cur || p->window_end <= p->cur) return 0;
    return int32_t(p->window_end - p->cur);
}

// Stream mode between feeds: more bytes may still be fed after the window
// end, so a header or packet cut there waits for them. Not while stream mode
// drains its last bytes, and never in file mode.
inline bool more_may_come(const mpgdmux_instance* inst) { return inst->streaming_mode && !inst->sm.draining; }

// Stream mode: a sync search that reaches the end of the fed bytes gives back
// the last bytes it read in this pass (they may begin the sync word) so that
// the next feed searches them again. True when the search must stop.
inline bool search_reached_feed_end(const mpgdmux_instance* inst, mpgdmux_parser* p, int32_t give_back) {
    if (!more_may_come(inst) || (p->cur && p->cur < p->window_end)) return false;
    p->cur -= give_back;
    p->position -= give_back;
    p->end_of_data = 1;
    return true;
}

// The reader slots' way of finding a sync word: bytes are shifted into *word
// one at a time until found(*word). Returns 1 on an error, 2 past the stop
// position of a time stamp measurement (end_of_data set) or at the end of the
// fed bytes in stream mode (the last three bytes given back, so that the next
// feed searches them again); otherwise 0, also when the data ended first
// (end_of_data set, for the caller to test).
template <typename Found>
int32_t shift_to_sync(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t* word, Found found) {
    uint32_t w = *word;
    while (!found(w)) {
        if (p->error) return 1;
        if (p->end_of_data) break;
        if (p->stop_position != 0 && p->position > p->stop_position) {
            p->end_of_data = 1;
            return 2;
        }
        if (search_reached_feed_end(inst, p, 3)) return 2;
        w = (w << 8) | inst->next_byte(inst, p);
    }
    *word = w;
    return 0;
}

// File mode: the source holds bytes beyond the window, so a refill can bring more.
inline bool source_has_more(const mpgdmux_instance* inst, const mpgdmux_parser* p) {
    if (inst->streaming_mode) return false;
    return p->position + window_bytes(p) < inst->total_size;
}

// File mode: bytes from cur to the end of the source (the window may hold fewer).
inline int64_t source_left(const mpgdmux_instance* inst, const mpgdmux_parser* p) {
    int64_t left = inst->total_size - p->position;
    return left > 0 ? left : 0;
}

// A packet that announces more payload than the source still holds is cut to
// what is there, so that a file cut short delivers its last bytes.
inline int32_t clamp_to_source(const mpgdmux_instance* inst, const mpgdmux_parser* p, int32_t n) {
    if ((inst->streaming_mode | p->reads_title_set) != 0) return n;
    int64_t left = source_left(inst, p);
    return int64_t(n) > left ? int32_t(left) : n;
}

inline void advance(mpgdmux_parser* p, int32_t n) {
    p->cur += n;
    p->position += n;
}

// File-mode slots.
uint32_t file_next_byte_slow(mpgdmux_instance* inst, mpgdmux_parser* p);

inline uint32_t file_next_byte_inline(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if (p->reads_file_list || p->reads_title_set || !p->cur || p->cur >= p->window_end)
        return file_next_byte_slow(inst, p);
    ++p->position;
    return *p->cur++;
}

uint32_t file_next_byte(mpgdmux_instance* inst, mpgdmux_parser* p);
uint32_t file_next_u16(mpgdmux_instance* inst, mpgdmux_parser* p);
uint32_t file_next_u32(mpgdmux_instance* inst, mpgdmux_parser* p);
int32_t file_skip_bytes(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t n);

// Stream-mode slots: the window is the fed bytes; reading past it only marks
// the parser as out of data.
inline uint32_t stream_next_byte_inline(mpgdmux_parser* p) {
    if (!p->cur || p->cur >= p->window_end) {
        p->end_of_data = 1;
        return 0;
    }
    ++p->position;
    return *p->cur++;
}

uint32_t stream_next_byte(mpgdmux_instance* inst, mpgdmux_parser* p);
uint32_t stream_next_u16(mpgdmux_instance* inst, mpgdmux_parser* p);
uint32_t stream_next_u32(mpgdmux_instance* inst, mpgdmux_parser* p);
int32_t stream_skip_bytes(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t n);

// Reads that take bytes straight from the window when they are there, and go
// through the instance's slots only when the slot could do more than load the
// byte: at the window end (refill, or the end of the fed bytes) and on
// multi-file and DVD-Video sources (every byte passes the boundary step).
// They change the parser exactly as the slots would.
inline bool bytes_in_place(const mpgdmux_parser* p, int32_t n) {
    return !p->reads_file_list && !p->reads_title_set && p->cur && p->window_end - p->cur >= n;
}

inline uint32_t next_byte_fast(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if (!bytes_in_place(p, 1)) return inst->next_byte(inst, p);
    ++p->position;
    return *p->cur++;
}

inline uint32_t next_u16_fast(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if (!bytes_in_place(p, 2)) return inst->next_u16(inst, p);
    uint32_t v = (uint32_t(p->cur[0]) << 8) | p->cur[1];
    advance(p, 2);
    return v;
}

inline uint32_t next_u32_fast(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if (!bytes_in_place(p, 4)) return inst->next_u32(inst, p);
    uint32_t v = (uint32_t(p->cur[0]) << 24) | (uint32_t(p->cur[1]) << 16) | (uint32_t(p->cur[2]) << 8) | p->cur[3];
    advance(p, 4);
    return v;
}

// Reads the next n bytes into to, as n calls of next_byte would (in one copy
// when they are in the window).
inline void read_bytes_fast(mpgdmux_instance* inst, mpgdmux_parser* p, uint8_t* to, int32_t n) {
    if (n > 0 && bytes_in_place(p, n)) {
        std::memcpy(to, p->cur, size_t(n));
        advance(p, n);
        return;
    }
    for (int32_t i = 0; i < n; ++i) to[i] = uint8_t(inst->next_byte(inst, p));
}

// A skip that ends before the window end only moves cur (in both modes; the
// file-mode slot answers a flag that is already set without moving).
inline int32_t skip_bytes_fast(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t n) {
    if (n >= 0 && p->cur && n < p->window_end - p->cur && !p->error && !p->end_of_data) {
        advance(p, n);
        return 0;
    }
    return inst->skip_bytes(inst, p, n);
}

// Makes at least need bytes readable at cur, refilling and keeping the unread
// bytes. Returns the bytes readable; fewer than need only at the true end of a
// file-mode source (or when a refill failed: error or end_of_data is then set).
int32_t guard_window(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t need);

// Bit reader over one run of H.264 or HEVC Annex B bytes. Syntax reads see the RBSP:
// an emulation_prevention_three_byte (the 03 of 00 00 03) is dropped as the
// byte is loaded. The start-code search and the NAL header byte use the raw
// bytes. Reads never touch a byte outside the run: past its end they return
// zeros and set end_flag, and every parser tests that flag.
#pragma once
#include <cstdint>

struct nal_bit_reader {
    const uint8_t* cur;  // next raw byte to load
    const uint8_t* end;  // one past the run
    uint32_t byte;       // RBSP byte being read
    int32_t bits_left;   // bits of byte not yet read (0 to 8)
    int32_t zeros;       // zero bytes loaded in a row since the NAL header
    bool end_flag;       // a read needed a byte beyond the run
    bool bad;            // a value outside what the syntax allows (damaged data)
};

inline void nal_reader_start(nal_bit_reader& r, const uint8_t* data, int32_t size) {
    r.cur = data;
    r.end = data + (size > 0 ? size : 0);
    r.byte = 0;
    r.bits_left = 0;
    r.zeros = 0;
    r.end_flag = false;
    r.bad = false;
}

// Drops the unread bits of the current byte.
inline void nal_align(nal_bit_reader& r) { r.bits_left = 0; }

inline bool nal_load_byte(nal_bit_reader& r) {
    if (r.zeros >= 2 && r.cur < r.end && *r.cur == 3) {
        ++r.cur;  // emulation prevention: the 03 ends its pattern
        r.zeros = 0;
    }
    if (r.cur >= r.end) {
        r.end_flag = true;
        r.byte = 0;
        r.bits_left = 8;
        return false;
    }
    r.byte = *r.cur++;
    r.zeros = r.byte == 0 ? r.zeros + 1 : 0;
    r.bits_left = 8;
    return true;
}

inline uint32_t nal_u1(nal_bit_reader& r) {
    if (r.bits_left == 0) nal_load_byte(r);
    --r.bits_left;
    return (r.byte >> r.bits_left) & 1u;
}

// n from 0 to 32.
inline uint32_t nal_u(nal_bit_reader& r, int32_t n) {
    uint64_t value = 0;
    while (n > 0) {
        if (r.bits_left == 0) nal_load_byte(r);
        int32_t take = n < r.bits_left ? n : r.bits_left;
        r.bits_left -= take;
        value = (value << take) | ((r.byte >> r.bits_left) & ((1u << take) - 1u));
        n -= take;
    }
    return uint32_t(value);
}

// ue(v). A code longer than 32 bits cannot be a valid value: marks the reader bad.
inline uint32_t nal_ue(nal_bit_reader& r) {
    int32_t leading = 0;
    while (nal_u1(r) == 0) {
        if (r.end_flag) return 0;
        if (++leading > 32) {
            r.bad = true;
            return 0;
        }
    }
    uint64_t value = (uint64_t(1) << leading) - 1 + nal_u(r, leading);
    if (value > 0xFFFFFFFFu) {
        r.bad = true;
        return 0;
    }
    return uint32_t(value);
}

inline int64_t nal_se(nal_bit_reader& r) {
    uint32_t k = nal_ue(r);
    return (k & 1u) ? int64_t((uint64_t(k) + 1) / 2) : -int64_t(k / 2);
}

// Peeks n bits (emulation prevention applied) without consuming them.
inline uint32_t nal_peek(const nal_bit_reader& r, int32_t n) {
    nal_bit_reader copy = r;
    return nal_u(copy, n);
}

// Skips n RBSP bytes (after aligning), stopping at the end of the run.
inline void nal_skip_bytes(nal_bit_reader& r, uint32_t n) {
    nal_align(r);
    while (n-- > 0 && !r.end_flag) nal_load_byte(r);
    r.bits_left = 0;
}

// more_rbsp_data(): whether any bit other than the rbsp_stop_one_bit is left
// before the end of the current NAL unit (the next 00 00 00/01/02, or the run end).
inline bool nal_more_rbsp_data(const nal_bit_reader& r) {
    const uint8_t* nal_end = r.cur;
    while (nal_end < r.end) {
        if (nal_end + 2 < r.end && nal_end[0] == 0 && nal_end[1] == 0 && nal_end[2] <= 2) break;
        ++nal_end;
    }
    const uint8_t* last = nal_end;  // last nonzero raw byte after the current one
    while (last > r.cur && last[-1] == 0) --last;
    uint32_t current = r.bits_left > 0 ? (r.byte & ((1u << r.bits_left) - 1u)) : 0;
    if (last == r.cur) {  // the stop bit, if any, is in the current byte
        return (current & (current - 1u)) != 0;
    }
    if (current != 0) return true;
    for (const uint8_t* p = r.cur; p < last - 1; ++p)
        if (*p) return true;
    uint32_t final_byte = last[-1];
    return (final_byte & (final_byte - 1u)) != 0;
}

// Finds the next start code from the reader's (aligned) position and places
// the reader on the NAL header byte. With a 3-byte pattern, 00 00 01 right at
// the position counts too: the byte before it may be the end of the last unit.
inline bool nal_find_start_code(nal_bit_reader& r, bool three_byte) {
    const uint8_t* p = r.cur;
    const uint8_t* end = r.end;
    if (three_byte) {
        for (; p + 3 <= end; ++p) {
            if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
                r.cur = p + 3;
                return true;
            }
            if (p + 4 <= end && p[1] == 0 && p[2] == 0 && p[3] == 1) {
                r.cur = p + 4;
                return true;
            }
        }
    } else {
        for (; p + 4 <= end; ++p) {
            if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
                r.cur = p + 4;
                return true;
            }
        }
    }
    r.cur = end;
    return false;
}

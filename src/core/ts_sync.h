// Finding the sync byte of a transport packet when the reader is out of step
// with the packets: at the start of a source, after a seek, after damage.
// The probe, the demux, the index build and stream mode all search the same
// way, so that they agree on which packets a source holds.
//
// In step, a packet starts where the previous one ended, and its sync byte
// lies ts_extra_bytes after that start: with 192-byte packets the 4 bytes
// before the sync byte are a copy permission indicator and an arrival time
// stamp, whose first byte is 0x47 whenever the indicator is 01 and the stamp's
// top six bits are 000111. So a packet is in step when the byte ts_extra_bytes
// after its start is 0x47, whatever the bytes before it hold, and only a
// packet that is not is searched for.
#pragma once
#include <cstdint>

#include "core/ts_packet.h"

inline constexpr int64_t TS_NO_SEARCH_LIMIT = INT64_MAX;

// What a byte source answers for an offset it cannot give.
inline constexpr int32_t TS_BYTE_ABSENT = -1;    // past the end of the source
inline constexpr int32_t TS_BYTE_NOT_HELD = -2;  // not read yet (more bytes can come)

// A packet start (held bytes at b) is in step when its sync byte lies
// extra_bytes on, whatever the bytes before it hold. With 192-byte packets a
// start that is 0x47 itself may be the sync byte instead, when a seek put the
// reader on a packet's sync byte and the byte 4 on happens to be 0x47: that
// is so only when the next packet confirms the start as a sync byte (one
// period on) and not the byte 4 on (one period and 4 bytes on); the search
// then decides. Any other start is read as in step, as one whose time code
// does not begin with 0x47 is: a packet cut short by 1 to 3 bytes leaves the
// next packet confirming neither, and is read like any other packet, so that
// what follows it does not depend on a time code's value.
template <typename ByteAt>
bool ts_in_step(ByteAt byte_at, int32_t extra_bytes) {
    if (byte_at(extra_bytes) != TS_SYNC_BYTE) return false;
    if (extra_bytes == 0 || byte_at(0) != TS_SYNC_BYTE) return true;
    const int64_t period = TS_PACKET_BYTES + extra_bytes;
    const int32_t next_if_sync = byte_at(period);
    if (next_if_sync == TS_BYTE_NOT_HELD) return false;  // the search waits for the bytes that tell
    if (next_if_sync != TS_SYNC_BYTE) return true;
    return byte_at(period + extra_bytes) == TS_SYNC_BYTE;
}

struct ts_sync_search {
    enum outcome : int32_t {
        found,  // at: the offset of the sync byte
        more,   // at: bytes that can be passed; search again with more bytes held
        none,   // at: bytes that can be passed; the source ends without a sync byte
    };
    outcome result;
    int64_t at;
};

// Searches from offset 0 of a byte source (byte_at(k) gives the byte at k,
// TS_BYTE_ABSENT or TS_BYTE_NOT_HELD), looking at no more than limit bytes for
// the first candidate. A candidate is a byte 0x47; one whose successor one
// period on is a sync byte too is preferred, within a period of the first
// candidate, over the first candidate itself. With 192-byte packets, when a
// byte up to 4 after a confirmed candidate is confirmed as well, the later one
// is the sync byte: the time stamp comes first (and its bytes change slowly
// from packet to packet, so one of them can repeat a period on). The answer
// depends only on the bytes from the first candidate on, so a search that is
// resumed there (after more was read) answers as one over all the bytes would.
template <typename ByteAt>
ts_sync_search ts_search_sync(ByteAt byte_at, int32_t extra_bytes, int64_t limit) {
    const int64_t period = TS_PACKET_BYTES + extra_bytes;
    int64_t first = -1;
    // Nothing confirmed: the first candidate, or the byte 4 on when that is a
    // candidate too (the time stamp comes first).
    auto unconfirmed = [&]() -> ts_sync_search {
        if (extra_bytes == 4 && byte_at(first + 4) == TS_SYNC_BYTE) return {ts_sync_search::found, first + 4};
        return {ts_sync_search::found, first};
    };
    for (int64_t k = 0;; ++k) {
        if (first >= 0 && k > first + period) return unconfirmed();
        if (first < 0 && k >= limit) return {ts_sync_search::more, k};
        const int32_t b = byte_at(k);
        if (b == TS_BYTE_NOT_HELD) return {ts_sync_search::more, first >= 0 ? first : k};
        if (b == TS_BYTE_ABSENT) {
            if (first >= 0) return unconfirmed();
            return {ts_sync_search::none, k};
        }
        if (b != TS_SYNC_BYTE) continue;
        if (first < 0) first = k;
        const int32_t next = byte_at(k + period);
        if (next == TS_BYTE_NOT_HELD) return {ts_sync_search::more, first};
        if (next != TS_SYNC_BYTE) continue;
        // A confirmed candidate inside a time stamp is followed, within the
        // stamp's 4 bytes, by the sync byte it stands before.
        for (int64_t d = extra_bytes; d > 0; --d) {
            const int32_t later = byte_at(k + d);
            if (later == TS_BYTE_NOT_HELD) return {ts_sync_search::more, first};
            if (later != TS_SYNC_BYTE) continue;
            const int32_t later_next = byte_at(k + d + period);
            if (later_next == TS_BYTE_NOT_HELD) return {ts_sync_search::more, first};
            if (later_next == TS_SYNC_BYTE) return {ts_sync_search::found, k + d};
        }
        return {ts_sync_search::found, k};
    }
}

// The packet period confirmed at a sync byte (offset 0 of byte_at): 188 when
// the bytes one and two periods of 188 on are sync bytes too, else 192 when
// those of 192 are; 0 when neither; TS_BYTE_NOT_HELD when the bytes that tell
// have not been read yet.
template <typename ByteAt>
int32_t ts_confirmed_period(ByteAt byte_at) {
    constexpr int32_t PERIODS[] = {TS_PACKET_BYTES, TS_PACKET_BYTES + TS_TIME_CODE_BYTES};
    for (int32_t period : PERIODS) {
        const int32_t next = byte_at(period);
        if (next == TS_BYTE_NOT_HELD) return TS_BYTE_NOT_HELD;
        if (next != TS_SYNC_BYTE) continue;
        const int32_t after = byte_at(2 * period);
        if (after == TS_BYTE_NOT_HELD) return TS_BYTE_NOT_HELD;
        if (after == TS_SYNC_BYTE) return period;
    }
    return 0;
}

// A run of bytes in memory as a byte source: the bytes beyond it are not held
// yet, or absent when the run reaches the end of the source.
struct ts_bytes_in_memory {
    const uint8_t* data;
    int64_t size;
    bool ends_source;
    int32_t operator()(int64_t k) const {
        if (k < size) return data[k];
        return ends_source ? TS_BYTE_ABSENT : TS_BYTE_NOT_HELD;
    }
};

inline bool ts_in_step(const uint8_t* b, int64_t held, int32_t extra_bytes) {
    return ts_in_step(ts_bytes_in_memory{b, held, true}, extra_bytes);
}

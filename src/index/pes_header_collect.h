// Collecting a PES header for the index across the transport packets of its
// PID: the time stamps are read once their bytes are all there, and the
// payload begins where the header ends, in whichever packet that is.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/pes_packet.h"
#include "core/records.h"

// The header of a PES packet that the index build collects, also when the end
// of its first transport packet cuts it: the bytes up to the DTS are kept, the
// rest of the header is passed over in the PID's next packets.
struct index_pes_header {
    index_entry started;  // the PES start's entry: position, and the time stamps once read
    int64_t pts_offset;   // the time-stamp offset of the segment the PES start is in
    int32_t header_end;   // 9 + PES_header_data_length, 0 until that byte is read
    int32_t seen;         // header bytes read so far
    uint8_t bytes[19];    // the first of them: up to the end of the DTS
};

inline constexpr int32_t PES_FIXED_HEADER_BYTES = 9;  // up to PES_header_data_length
inline constexpr int32_t PES_PTS_END = 14;
inline constexpr int32_t PES_DTS_END = 19;

// Begins the header of a PES start (payload beginning 00 00 01).
inline void pes_header_begin(index_pes_header& h, const index_entry& started, int64_t pts_offset) {
    h.started = started;
    h.pts_offset = pts_offset;
    h.header_end = 0;
    h.seen = 0;
}

// Takes the header's bytes from the start of data; returns how many were
// header bytes. The header is complete when that is less than size, or when
// pes_header_complete says so.
inline int32_t pes_header_take(index_pes_header& h, const uint8_t* data, int32_t size) {
    if (h.seen < PES_DTS_END) {
        // Bytes after the header's end may be copied too: no stamp is read there.
        const int32_t keep = PES_DTS_END - h.seen < size ? PES_DTS_END - h.seen : size;
        std::memcpy(h.bytes + h.seen, data, size_t(keep));
        if (h.header_end == 0 && h.seen + keep >= PES_FIXED_HEADER_BYTES)
            h.header_end = PES_FIXED_HEADER_BYTES + h.bytes[8];
    }
    const int32_t left = h.header_end == 0 ? size : h.header_end - h.seen;
    const int32_t used = left < size ? left : size;
    h.seen += used;
    return used;
}

inline bool pes_header_complete(const index_pes_header& h) { return h.header_end != 0 && h.seen >= h.header_end; }

// Ends the collection: the time stamps whose bytes were read and lie inside
// the header go into the entry (a header cut for good leaves the rest absent).
inline void pes_header_end(index_pes_header& h) {
    if (h.seen < PES_FIXED_HEADER_BYTES) return;
    const uint32_t pts_dts_flags = h.bytes[7] >> 6;
    if ((pts_dts_flags & 2) && h.seen >= PES_PTS_END && h.header_end >= PES_PTS_END)
        h.started.pts = pes_timestamp_27mhz(h.bytes + 9) + h.pts_offset;
    if (pts_dts_flags == 3 && h.seen >= PES_DTS_END && h.header_end >= PES_DTS_END)
        h.started.dts = pes_timestamp_27mhz(h.bytes + 14) + h.pts_offset;
}

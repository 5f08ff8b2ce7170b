#include "streammode/detect_container.h"

#include "core/bytes.h"
#include "core/start_codes.h"
#include "mpgdmux.h"

detected_container detect_kind(const uint8_t* first) {
    const uint32_t c = be32(first);
    const uint32_t top16 = c >> 16;
    // MPEG video sequence header, H.264 start code, MPEG audio / ADTS frame
    // sync (12 ones), AC-3 sync word in either byte order.
    if (c == SEQUENCE_HEADER || c == NAL_START || (c >> 20) == 0xfffu || top16 == 0x0b77u || top16 == 0x770bu)
        return {SYSTEM_STREAM_ES, MIN_BYTES_ES, 0};
    if (c == PACK_START) {
        // An MPEG-2 pack header begins with the bits 01, an MPEG-1 one with 0010.
        int32_t kind = (first[4] & 0x40) ? SYSTEM_STREAM_PS : SYSTEM_STREAM_MPEG1;
        return {kind, MIN_BYTES_PACK, 0};
    }
    if (c >= 0x000001c0u && c <= 0x000001efu) {
        // A PES_packet_length of 0 announces video packets of unknown length;
        // the MPEG-2 PES header begins with the bits 10.
        int32_t unbounded = (first[4] == 0 && first[5] == 0) ? 1 : 0;
        int32_t kind = (first[6] & 0x80) ? SYSTEM_STREAM_PS : SYSTEM_STREAM_MPEG1;
        return {kind, MIN_BYTES_PES, unbounded};
    }
    // A sync byte, or one 4 bytes on: 192-byte packets begin with 4 bytes
    // of time stamp (whose first byte can be 0x47 too).
    if (first[0] == TS_SYNC_BYTE || first[TS_TIME_CODE_BYTES] == TS_SYNC_BYTE) return {SYSTEM_STREAM_TS, MIN_BYTES_TS, 0};
    if (top16 == 0x4156u) return {SYSTEM_STREAM_PVA, MIN_BYTES_PVA, 0};
    return {-1, 0, 0};
}

int32_t min_bytes_of_kind(int32_t kind) {
    switch (kind) {
        case SYSTEM_STREAM_ES: return MIN_BYTES_ES;
        case SYSTEM_STREAM_MPEG1:
        case SYSTEM_STREAM_PS: return MIN_BYTES_PACK;
        case SYSTEM_STREAM_TS: return MIN_BYTES_TS;
        case SYSTEM_STREAM_PVA: return MIN_BYTES_PVA;
        default: return 0;
    }
}

// What every reader of PES packets knows of their layout: the room the
// longest header takes, the time stamp fields, and the stream_ids whose
// payload follows the length field directly.
#pragma once
#include <cstdint>

// The most bytes an MPEG-2 PES header takes from its length field on: the
// length (2), the two flag bytes and PES_header_data_length (3), and up to 255
// bytes of header data.
inline constexpr int32_t PES_HEADER_ROOM = 5 + 255;

// The 33-bit time stamp in five PES header bytes (PTS or DTS with its marker
// bits), in 27 MHz units.
inline int64_t pes_timestamp_27mhz(const uint8_t* b) {
    int64_t v = (int64_t(b[0] >> 1) & 7) << 30;
    v |= int64_t(b[1]) << 22;
    v |= int64_t(b[2] >> 1) << 15;
    v |= int64_t(b[3]) << 7;
    v |= int64_t(b[4] >> 1);
    return v * 300;
}

// Streams whose packets carry no header extension after PES_packet_length:
// program stream map, padding, private stream 2, ECM, EMM, DSM-CC, ITU-T
// H.222.1 type E and the program stream directory.
inline bool pes_without_header_extension(uint32_t stream_id) {
    return stream_id == 0xbc || stream_id == 0xbe || stream_id == 0xbf || stream_id == 0xf0 || stream_id == 0xf1 ||
           stream_id == 0xf2 || stream_id == 0xf8 || stream_id == 0xff;
}

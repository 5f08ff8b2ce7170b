// The container kind of a stream-mode input, told from its first 8 bytes.
#pragma once
#include <cstdint>

#include "core/ts_packet.h"

// Bytes the detection looks at.
inline constexpr int32_t DETECT_BYTES = 8;

// Bytes that must be available before the demux routine of each kind is run:
// enough to see one whole header.
inline constexpr int32_t MIN_BYTES_ES = 32;
inline constexpr int32_t MIN_BYTES_PACK = 345;  // a stream that starts with a pack header
inline constexpr int32_t MIN_BYTES_PES = 260;   // a stream of bare PES packets
inline constexpr int32_t MIN_BYTES_TS = TS_PACKET_BYTES;
inline constexpr int32_t MIN_BYTES_PVA = 268;

struct detected_container {
    int32_t kind;               // SYSTEM_STREAM_*, or -1 when the bytes are not recognised
    int32_t min_bytes;
    int32_t unbounded_video;    // a video PES packet of unannounced length starts the stream
};

// Decides from the first DETECT_BYTES bytes, in a fixed order: elementary
// stream sync words, pack header, audio or video PES packet, transport sync
// byte (first, or fifth behind a time stamp), PVA "AV".
detected_container detect_kind(const uint8_t* first);

// sm_min_bytes of a kind given by the host (not detected).
int32_t min_bytes_of_kind(int32_t kind);

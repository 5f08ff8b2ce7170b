// The entries of a video stream whose pictures are examined: each PES packet
// gets the first picture that begins in it, also when that picture's header
// runs on into the next PES packet.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/instance.h"

// A PES start: started holds its position and time stamps, body the payload
// after its PES header. Returns 1 when the build fails.
int32_t video_pes_start(mpgdmux_instance* inst, stream_record& stream, const index_entry& started,
                        const uint8_t* body, int32_t size);

// A packet with payload_unit_start_indicator whose payload holds no PES header.
int32_t video_false_start(mpgdmux_instance* inst, stream_record& stream, const index_entry& started);

// The payload of a packet without PES start, while a search is pending.
int32_t video_payload(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size);

// Keeps the last bytes of the current PES packet's payload (data: the next
// payload bytes after those already seen). Runs for every packet of a video PID.
inline void video_keep_tail(stream_index_part& index, const uint8_t* data, int32_t size) {
    pes_handover& handover = index.handover;
    constexpr int32_t kept = int32_t(sizeof handover.tail);
    if (size >= kept) {
        std::memcpy(handover.tail, data + size - kept, kept);
        handover.tail_size = kept;
        return;
    }
    if (size <= 0) return;
    int32_t old = handover.tail_size + size > kept ? kept - size : handover.tail_size;
    std::memmove(handover.tail, handover.tail + handover.tail_size - old, size_t(old));
    std::memcpy(handover.tail + old, data, size_t(size));
    handover.tail_size = uint8_t(old + size);
}

// The entries of a video stream whose pictures are examined: each PES packet
// gets the first picture that begins in it, also when that picture's header
// runs on into the next PES packet.
#pragma once
#include <cstdint>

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
// payload bytes after those already seen).
void video_keep_tail(stream_index_part& index, const uint8_t* data, int32_t size);

// The picture search of a video stream: classifies the first picture of each
// PES packet from payload that may span several transport packets.
#pragma once
#include <cstdint>

#include "core/instance.h"

enum picture_state_value : uint8_t {
    PICTURE_DONE = 0,
    PICTURE_SEARCHING = 1,
    PICTURE_COLLECTING = 2,
    PICTURE_AWAIT_NEXT = 3,
};

enum video_syntax_value : uint8_t {
    VIDEO_SYNTAX_UNDECIDED = 0,
    VIDEO_SYNTAX_MPEG = 1,
    VIDEO_SYNTAX_AVC = 2,
    VIDEO_SYNTAX_HEVC = 3,  // decided by the stream_type, not by the first bytes
};

// The stream_type of HEVC video in a transport stream's program map.
inline constexpr int32_t STREAM_TYPE_HEVC = 0x24;

// Bytes kept when a search ends between pictures: a start code cut by the end
// of a transport packet (00 00 00 01 before its NAL header) is found whole
// with the next packet.
inline constexpr int32_t SEARCH_TAIL_BYTES = 4;

// Where, in the examined bytes, the picture a scan found begins (the start code
// of its first unit) and where its examination ended. A scan that ends still
// collecting sets begin to where the picture it waits for began (its first
// unit, or for MPEG-1/2 its cut picture header), -1 when none has begun yet.
struct picture_span {
    int32_t begin;
    int32_t end;
};

// MPEG-1/2 video: scans for the picture header; sets picture_state and may
// fill the picture fields of entry and the span of the picture found.
void mpeg_picture_scan(uint8_t& picture_state, index_entry& entry, const uint8_t* data, int32_t size,
                       picture_span* span = nullptr);

// Hands a run of payload to the stream's search. Returns 1 when the assembly
// buffer cannot hold what must be kept (the build fails), else 0.
int32_t picture_search(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size);

// Appends the bytes to the stream's (non-empty) assembly buffer and finds the
// first picture in all it holds, leaving the buffer as it is; commit_before as
// for avc_examine. Returns 1 when the buffer cannot grow (the build fails).
int32_t first_picture_in_assembly(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size,
                                  int32_t commit_before, picture_span& span);

// Appends k bytes to the stream's assembly buffer; grows in 4096-byte steps and
// stays below ASSEMBLY_LIMIT. On failure the buffer is emptied and the search
// given up (returns 1).
int32_t assembly_append(mpgdmux_instance* inst, stream_index_part& index, const uint8_t* data, int32_t k);

// Drops the first n bytes of the stream's assembly buffer.
void assembly_drop_front(stream_index_part& index, int32_t n);

// Releases the stream's assembly buffer.
void release_assembly(mpgdmux_instance* inst, stream_index_part& index);

// ID3 tags, the metadata around almost every MP3: an ID3v2 tag in front of
// the audio, a 128-byte ID3v1 block after it. File mode and stream mode both
// leave them out of the delivered audio.
#pragma once
#include <cstdint>

inline constexpr int32_t ID3V1_BYTES = 128;
inline constexpr int32_t ID3V2_HEADER_BYTES = 10;
inline constexpr int32_t ID3V2_FOOTER_BYTES = 10;
inline constexpr uint8_t ID3V2_FOOTER_PRESENT = 0x10;
// Tags in a row in front of the audio (taggers that add one instead of
// rewriting the first) that are looked past.
inline constexpr int32_t MAX_TAGS_IN_A_ROW = 4;

// The first ID3V2_HEADER_BYTES bytes of a well-formed tag ("ID3", version and
// revision below 255, a size of four 7-bit bytes): the bytes of the whole
// tag, header and footer included, or -1.
inline int64_t id3v2_tag_bytes(const uint8_t* h) {
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 255 || h[4] == 255) return -1;
    if (((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return -1;
    // Four 7-bit bytes, most significant first: the bytes after the header.
    const int64_t body = (int64_t(h[6]) << 21) | (int64_t(h[7]) << 14) | (int64_t(h[8]) << 7) | int64_t(h[9]);
    return ID3V2_HEADER_BYTES + body + ((h[5] & ID3V2_FOOTER_PRESENT) ? ID3V2_FOOTER_BYTES : 0);
}

// The first 3 bytes of an ID3v1 block.
inline bool is_id3v1_block(const uint8_t* b) { return b[0] == 'T' && b[1] == 'A' && b[2] == 'G'; }

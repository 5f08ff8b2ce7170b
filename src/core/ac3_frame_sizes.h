// AC-3 (ATSC A/52) frame sizes, shared by the elementary stream probe and the
// prefixed AC-3 demux so that both cut frames the same way.
#pragma once
#include <cstdint>

inline constexpr int AC3_FRMSIZECOD_COUNT = 38;

// 16-bit words per frame, by fscod (48, 44.1, 32 kHz) and frmsizecod.
inline constexpr uint16_t ac3_frame_words[3][AC3_FRMSIZECOD_COUNT] = {
    {64,  64,  80,  80,  96,  96,  112, 112, 128, 128, 160, 160, 192,  192,  224,  224,  256,  256,  320,
     320, 384, 384, 448, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121, 122, 139, 140, 174, 175, 208,  209,  243,  244,  278,  279,  348,
     349, 417, 418, 487, 488, 557, 558, 696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120, 120, 144, 144, 168, 168, 192, 192, 240, 240, 288,  288,  336,  336,  384,  384,  480,
     480, 576, 576, 672, 672, 768, 768, 960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920},
};

// Frame size in bytes for the fscod/frmsizecod byte of a sync frame (the byte
// after the sync word and crc1); 0 for a reserved sample rate or size code.
inline constexpr int32_t ac3_frame_bytes(uint8_t fscod_frmsizecod) {
    uint32_t fscod = fscod_frmsizecod >> 6;
    uint32_t code = fscod_frmsizecod & 0x3f;
    if (fscod > 2 || code >= uint32_t(AC3_FRMSIZECOD_COUNT)) return 0;
    return int32_t(ac3_frame_words[fscod][code]) * 2;
}

static_assert(ac3_frame_bytes(0x0e) == 448);   // 48 kHz, 192 kbit/s
static_assert(ac3_frame_bytes(0x54) == 834);   // 44.1 kHz, 192 kbit/s, short frame
static_assert(ac3_frame_bytes(0x55) == 836);   // and its padded partner
static_assert(ac3_frame_bytes(0xc0) == 0);     // reserved sample rate
static_assert(ac3_frame_bytes(0x26) == 0);     // reserved size code

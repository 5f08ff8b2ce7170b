// MPEG audio header tables: ISO/IEC 11172-3 (ID bit 1) and the low sampling
// frequency extension of ISO/IEC 13818-3 (ID bit 0).
#pragma once
#include <cstdint>

// Bitrates in kbit/s by [ID bit][layer - 1][bitrate_index]. Index 0 (free
// format) counts as 1000 kbit/s so that a free-format frame is measured too
// long and, in general, not confirmed by a second header. Index 15 is invalid.
inline constexpr uint16_t MPEG_AUDIO_BITRATES[2][3][16] = {
    {
        // ID 0: MPEG-2 low sampling frequencies
        {1000, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // Layer I
        {1000, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // Layer II
        {1000, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // Layer III
    },
    {
        // ID 1: MPEG-1
        {1000, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // Layer I
        {1000, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // Layer II
        {1000, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // Layer III
    },
};

// Sampling rates in Hz by [ID bit][sampling_frequency]; index 3 is reserved.
inline constexpr uint32_t MPEG_AUDIO_SAMPLE_RATES[2][3] = {
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

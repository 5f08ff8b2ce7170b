// The 32-bit start codes (00 00 01 and the code byte) that readers of program
// streams and elementary video streams look for, written once.
#pragma once
#include <cstdint>

// Program and system streams: the pack, the system header, and the packets
// whose stream_id the readers treat apart.
inline constexpr uint32_t PACK_START = 0x000001BA;
inline constexpr uint32_t SYSTEM_HEADER = 0x000001BB;
inline constexpr uint32_t PROGRAM_STREAM_MAP = 0x000001BC;
inline constexpr uint32_t PRIVATE_STREAM_1 = 0x000001BD;
inline constexpr uint32_t PADDING_STREAM = 0x000001BE;
inline constexpr uint32_t PRIVATE_STREAM_2 = 0x000001BF;

// Video elementary streams: MPEG-1/2 headers and an H.264 NAL unit start.
inline constexpr uint32_t PICTURE_START = 0x00000100;
inline constexpr uint32_t SEQUENCE_HEADER = 0x000001B3;
inline constexpr uint32_t EXTENSION_START = 0x000001B5;
inline constexpr uint32_t NAL_START = 0x00000001;

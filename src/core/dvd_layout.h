// What every reader of DVD-Video material knows of its layout: the sector,
// and the private stream 1 substream ids that carry each kind of stream.
#pragma once
#include <cstdint>

// Every VOB and IFO offset counts in sectors of this size; each pack fills one.
inline constexpr uint32_t DVD_SECTOR_BYTES = 2048;

// A navigation pack's two private stream 2 packets, told by their first
// payload byte (0 and 1): presentation control and data search information.
inline constexpr int NAV_PCI_BYTES = 979;
inline constexpr int NAV_DSI_BYTES = 1017;
// Their PES_packet_length: the substream id byte and the information.
inline constexpr int32_t NAV_PCI_PACKET_LENGTH = NAV_PCI_BYTES + 1;
inline constexpr int32_t NAV_DSI_PACKET_LENGTH = NAV_DSI_BYTES + 1;
// Fields of the search information that the interleaved-unit navigation
// reads, as offsets into a buffer that holds both packets' information (the
// search information after the presentation control information).
inline constexpr int NAV_DSI_PACK_SECTOR = NAV_PCI_BYTES + 4;   // the navigation pack's own sector number
inline constexpr int NAV_DSI_ILVU_FLAGS = NAV_PCI_BYTES + 32;   // 0x40: in an interleaved unit; 0x10: its last VOBU
inline constexpr int NAV_DSI_NEXT_ILVU = NAV_PCI_BYTES + 38;    // next unit's start, sectors from the pack
inline constexpr uint8_t NAV_ILVU_FLAG_BITS = 0x50;

// The substream ids (first byte of a private stream 1 payload) one kind of
// stream takes, one id per stream number.
struct substream_id_range {
    uint32_t first;
    uint32_t last;
    constexpr bool holds(uint32_t id) const { return id >= first && id <= last; }
};
inline constexpr substream_id_range DVD_SUBPICTURE_SUBSTREAMS{0x20, 0x3f};
inline constexpr substream_id_range DVD_AC3_SUBSTREAMS{0x80, 0x87};
inline constexpr substream_id_range DVD_DTS_SUBSTREAMS{0x88, 0x8f};
inline constexpr substream_id_range DVD_SDDS_SUBSTREAMS{0x90, 0x97};
inline constexpr substream_id_range DVD_LPCM_SUBSTREAMS{0xa0, 0xa7};

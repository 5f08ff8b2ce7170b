// Byte scans of the VOB data through the opener's bit-mode reader: the
// scrambling control of the first video packet, and the VOBU start time of a
// cell's first navigation pack.
#pragma once
#include <cstdint>

#include "core/instance.h"

// 0 when the first video PES packet is not scrambled; 1 when it is, or when
// the source ends (or fails) before any video PES packet.
int32_t first_video_scrambled(mpgdmux_instance* inst, mpgdmux_parser* reader);

// Looks for a navigation pack at the starts of the sectors from `from` (a
// sector start) up to `to`, the first NAV_PACK_SEARCH_SECTORS of them only,
// and returns 1 with the VOBU_S_PTM (90 kHz) of the first one's presentation
// control packet, or 0 when there is none.
int32_t find_vobu_start_ptm(mpgdmux_instance* inst, mpgdmux_parser* reader, int64_t from, int64_t to,
                            uint32_t* ptm);

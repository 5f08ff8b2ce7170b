// PVA streams: packets beginning with "AV"; video packets carry raw video with
// an optional time stamp, audio packets carry MPEG audio PES packets.
#pragma once
#include <cstdint>

#include "core/instance.h"

inline constexpr int32_t PVA_VIDEO = 1;
inline constexpr int32_t PVA_AUDIO = 2;

int32_t next_pva_packet(mpgdmux_instance* inst, mpgdmux_parser* p);
int32_t demux_pva(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);

// Demux routines of MPEG-1 system streams and MPEG-2 program streams (DVD
// VOB data, bare PES streams).
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t demux_mpeg1(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);
int32_t demux_program_stream(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out);

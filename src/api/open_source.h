// The common body of mpegDemuxOpen and mpegDemuxOpenW.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Classifies the stored name, builds the segment list, fills the catalogue
// and installs the routines. 0 on success, 1 on failure (reported).
int32_t open_source(mpgdmux_instance* inst);

// The probe window for the instance's settings.
uint32_t probe_window_bytes(const mpgdmux_settings& settings);

// Everything an open or a failed open holds, released in the order the
// file-mode close uses (parsers, index, catalogue, DVD tables, segment list).
void release_source(mpgdmux_instance* inst);

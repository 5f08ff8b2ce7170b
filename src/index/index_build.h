// Building the transport stream index of the open source.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Reads the whole source once and appends an entry per PES start of every
// catalogued stream. Returns 0 when the source was indexed to its end, 1 after
// a failure (reported) or a stop asked by the progress sink (not reported).
int32_t build_index(mpgdmux_instance* inst, int32_t parse_video);

// Container detection at open: decides system_stream_type and fills the catalogue.
#pragma once
#include <cstdint>

#include "core/instance.h"

// 0 on success, 1 on failure ("Unknown file type" reported).
int32_t probe(mpgdmux_instance* inst, uint32_t probe_window);

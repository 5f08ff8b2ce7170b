// The packet period of a transport stream fed in stream mode, learnt from
// its first packets: 192-byte packets carry 4 bytes (a copy permission
// indicator and an arrival time stamp) before each sync byte, and are read
// as the file-mode demux reads them once the period is known.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Looks at the first fed bytes (bytes, n of them; draining: no more will
// come) and sets ts_extra_bytes. false while the bytes fed cannot tell yet.
bool learn_ts_period(mpgdmux_instance* inst, const uint8_t* bytes, int32_t n, bool draining);

// Transport stream recognition and discovery through the PAT and the PMTs.
#pragma once
#include <cstdint>

#include "probe/probe_reader.h"

// At a byte 0x47: confirms a 188- or 192-byte period and catalogues the
// stream. PROBE_FATAL when the period fits but discovery fails.
probe_result test_transport_stream(probe_context* ctx);

// The two scans over the packets (ts_scan.cpp).
void ts_pid_scan(probe_context* ctx);
int32_t ts_fallback_scan(probe_context* ctx);  // 0 success, 1 failure

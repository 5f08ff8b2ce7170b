// Transport stream recognition and discovery through the PAT and the PMTs.
#pragma once
#include <cstdint>

#include "probe/probe_reader.h"

// At a byte 0x47: confirms a 188- or 192-byte period and catalogues the
// stream. PROBE_FATAL when the period fits but discovery fails.
probe_result test_transport_stream(probe_context* ctx);

// At a byte 0x47 anywhere in the probe window: a transport stream behind
// other bytes (a tuner's garbage, the zero-filled head of a recovered file).
// Taken only on strong evidence, so that no other file changes its reading:
// a run of sync bytes at one period, then a PAT and PMTs that list streams.
// tried is set when the run was there: the PSI search then covered the rest
// of the window, and a later run would find the same tables or none. Without
// a run the cursor stays where it was.
probe_result test_buried_transport_stream(probe_context* ctx, bool& tried);

// The two scans over the packets (ts_scan.cpp).
void ts_pid_scan(probe_context* ctx);
int32_t ts_fallback_scan(probe_context* ctx);  // 0 success, 1 failure

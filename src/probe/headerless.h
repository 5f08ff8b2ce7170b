// Sources without a pack layer: bare PES streams and PVA streams.
#pragma once
#include <cstdint>

#include "probe/probe_reader.h"

// Cursor at a PES start code of stream_id 0xC0-0xDF (kind MPEG audio) or
// 0xE0-0xEF (kind video). PROBE_FATAL for an audio packet of length 0.
probe_result catalogue_headerless_pes(probe_context* ctx, int32_t kind);
// From offset 0: the PVA video and audio streams.
probe_result discover_pva(probe_context* ctx);

// Elementary stream tests: a candidate frame header and the header of the
// frame that must follow it. Each is called with the cursor at the candidate
// and, on a match, writes the whole catalogue of an elementary stream.
#pragma once
#include <cstdint>

#include "probe/probe_reader.h"

probe_result test_mpeg_audio(probe_context* ctx);
probe_result test_adts(probe_context* ctx);
// prefixed: the sync word was found 16 bytes into the source, behind a header
// that precedes every frame.
probe_result test_ac3(probe_context* ctx, bool prefixed);
probe_result test_mpeg_video(probe_context* ctx);
probe_result test_h264(probe_context* ctx);

// Header predicates shared with the probe's scans.
bool is_mpeg_audio_header(uint32_t h);
bool is_ac3_sync(uint32_t first16);

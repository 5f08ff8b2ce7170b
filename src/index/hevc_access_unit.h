// The access unit scan of HEVC video: finds the first slice segment of the
// next picture in a run of Annex B bytes and classifies it.
#pragma once
#include <cstdint>

#include "index/hevc_state.h"
#include "mpgdmux.h"

struct picture_span;

// As avc_examine, for HEVC: sets picture_state and may fill picture_type,
// temporal_reference and picture_flags of entry, and the span of the access
// unit found. HEVC has no field pairs: a search never ends waiting for one.
void hevc_examine(hevc_stream_state& stream, index_entry& entry, uint8_t& picture_state, const uint8_t* data,
                  int32_t size, picture_span* span = nullptr, int32_t commit_before = -1);

// The access unit scan of H.264 video: finds the first slice of the next
// picture in a run of Annex B bytes and classifies it.
#pragma once
#include <cstdint>

#include "index/avc_state.h"
#include "mpgdmux.h"

// Runs over the bytes; sets picture_state and may fill picture_type,
// temporal_reference and picture_flags of entry. Works on the stream's
// working copy and commits it only when a picture is captured or completed.
void avc_examine(avc_stream_state& stream, index_entry& entry, uint8_t& picture_state, const uint8_t* data,
                 int32_t size);

// A PES start while a first field waits: its entry is recorded by the build,
// so the next picture is captured for the new PES packet.
void avc_forget_pending_field(avc_stream_state& stream);

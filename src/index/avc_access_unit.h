// The access unit scan of H.264 video: finds the first slice of the next
// picture in a run of Annex B bytes and classifies it.
#pragma once
#include <cstdint>

#include "index/avc_state.h"
#include "mpgdmux.h"

struct picture_span;

// Runs over the bytes; sets picture_state and may fill picture_type,
// temporal_reference and picture_flags of entry, and the span of the access
// unit found. Works on the stream's working copy and commits it only when a
// picture is captured or completed.
// With commit_before 0 or more the examination ends at the first picture found
// (a frame, a first field, or the end of a pending first field), and that
// picture is committed only when its access unit begins before commit_before;
// otherwise everything read is dropped, to be read again from a later offset.
void avc_examine(avc_stream_state& stream, index_entry& entry, uint8_t& picture_state, const uint8_t* data,
                 int32_t size, picture_span* span = nullptr, int32_t commit_before = -1);

// A PES start while a first field waits: its entry is recorded by the build,
// so the next picture is captured for the new PES packet.
void avc_forget_pending_field(avc_stream_state& stream);

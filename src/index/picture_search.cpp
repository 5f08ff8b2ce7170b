// The picture search and the assembly buffer that carries a pending picture
// header across transport packets.
#include "index/picture_search.h"

#include <cstring>

#include "core/resources.h"
#include "index/avc_access_unit.h"
#include "index/avc_state.h"
#include "index/hevc_access_unit.h"

namespace {

constexpr int32_t ASSEMBLY_GRANULE = 4096;

}  // namespace

// data must not point into the assembly buffer: growing frees the old block before data is copied.
int32_t assembly_append(mpgdmux_instance* inst, stream_index_part& index, const uint8_t* data, int32_t k) {
    if (k <= 0) return 0;
    // An exact fit grows the buffer too: at capacity 4096 and fill 4000, 96 more bytes ask for
    // 4096 + 96, rounded up to 8192.
    if (index.assembly_fill + k >= index.assembly_capacity) {
        int64_t wanted = int64_t(index.assembly_capacity) + k;
        int64_t capacity = (wanted + ASSEMBLY_GRANULE - 1) / ASSEMBLY_GRANULE * ASSEMBLY_GRANULE;
        auto* block = capacity < ASSEMBLY_LIMIT ? static_cast<uint8_t*>(host_alloc(inst, uint32_t(capacity)))
                                                : nullptr;
        if (!block) {
            // The old block and its capacity stay in the record, so release_assembly still has it
            // to free.
            index.assembly_fill = 0;
            index.picture_state = PICTURE_DONE;
            return 1;
        }
        if (index.assembly_fill > 0) std::memcpy(block, index.assembly_buffer, size_t(index.assembly_fill));
        host_free(inst, index.assembly_buffer);
        index.assembly_buffer = block;
        index.assembly_capacity = int32_t(capacity);
    }
    std::memcpy(index.assembly_buffer + index.assembly_fill, data, size_t(k));
    index.assembly_fill += k;
    return 0;
}

void release_assembly(mpgdmux_instance* inst, stream_index_part& index) {
    host_free(inst, index.assembly_buffer);
    index.assembly_buffer = nullptr;
    index.assembly_fill = 0;
    index.assembly_capacity = 0;
}

namespace {

void examine(stream_record& stream, const uint8_t* data, int32_t size, picture_span* span, int32_t commit_before) {
    stream_index_part& index = stream.index;
    // The syntax is chosen once, from the first run of at least 4 bytes: 00 00 00 01 selects
    // H.264, 00 00 01 B3 selects MPEG. A shorter run reaches the last branch, whose
    // PICTURE_SEARCHING makes picture_search keep the bytes until more arrive.
    if (index.video_syntax == VIDEO_SYNTAX_UNDECIDED && size >= 4)
        index.video_syntax = (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) ? VIDEO_SYNTAX_AVC
                                                                                           : VIDEO_SYNTAX_MPEG;
    if (index.video_syntax == VIDEO_SYNTAX_HEVC && index.hevc)
        hevc_examine(*index.hevc, index.building, index.picture_state, data, size, span, commit_before);
    else if (index.video_syntax == VIDEO_SYNTAX_AVC && index.avc)
        avc_examine(*index.avc, index.building, index.picture_state, data, size, span, commit_before);
    else if (index.video_syntax == VIDEO_SYNTAX_MPEG)
        mpeg_picture_scan(index.picture_state, index.building, data, size, span);
    else
        index.picture_state = PICTURE_SEARCHING;
}

}  // namespace

int32_t first_picture_in_assembly(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size,
                                  int32_t commit_before, picture_span& span) {
    stream_index_part& index = stream.index;
    if (assembly_append(inst, index, data, size)) return 1;
    // The whole buffer is scanned, so span holds offsets into it, which no longer fit once bytes
    // are dropped from the front.
    examine(stream, index.assembly_buffer, index.assembly_fill, &span, commit_before);
    return 0;
}

void assembly_drop_front(stream_index_part& index, int32_t n) {
    if (n >= index.assembly_fill) {
        index.assembly_fill = 0;
        return;
    }
    if (n <= 0) return;
    // The two ranges overlap when fewer bytes are dropped than remain, hence memmove.
    std::memmove(index.assembly_buffer, index.assembly_buffer + n, size_t(index.assembly_fill - n));
    index.assembly_fill -= n;
}

// With nothing held, the bytes are scanned in place and copied only if they must outlive the call.
// Otherwise they join the held ones and everything is scanned again from the start; a size of 0
// then just rescans what is held, which hand_over in video_entries.cpp relies on.
int32_t picture_search(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size) {
    stream_index_part& index = stream.index;
    const bool held = index.assembly_fill > 0;
    if (held) {
        if (assembly_append(inst, index, data, size)) return 1;
        data = index.assembly_buffer;
        size = index.assembly_fill;
    }
    examine(stream, data, size, nullptr, -1);

    switch (index.picture_state) {
        case PICTURE_COLLECTING:
            // Held bytes already share the buffer with the new ones, so a second append would
            // double them.
            if (!held) return assembly_append(inst, index, data, size);
            return 0;
        case PICTURE_SEARCHING:
        case PICTURE_AWAIT_NEXT: {
            // Only the tail can still begin a start code that the next packet completes.
            int32_t keep = size < SEARCH_TAIL_BYTES ? size : SEARCH_TAIL_BYTES;
            if (held) {
                // With 500 bytes in the buffer, those at 496 to 499 move to the front.
                std::memmove(index.assembly_buffer, index.assembly_buffer + size - keep, size_t(keep));
                index.assembly_fill = keep;
                return 0;
            }
            uint8_t state = index.picture_state;
            if (assembly_append(inst, index, data + size - keep, keep)) return 1;
            index.picture_state = state;
            return 0;
        }
        default:
            // The search is over, so the bytes are let go, while the block and its capacity remain
            // for the next one.
            index.assembly_fill = 0;
            return 0;
    }
}

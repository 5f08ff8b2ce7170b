#include "input/read_buffer.h"

#include <cstring>

#include "core/parser_state.h"
#include "core/resources.h"
#include "input/file_backend.h"
#include "input/segment_list.h"

read_buffer* create_read_buffer(mpgdmux_instance* inst, int32_t capacity) {
    auto* buffer = static_cast<read_buffer*>(host_alloc(inst, sizeof(read_buffer)));
    if (!buffer) {
        report_error(inst, "Unable to allocate %d bytes for stream buffer", int(sizeof(read_buffer)));
        return nullptr;
    }
    *buffer = read_buffer{};
    if (capacity <= 0) capacity = inst->dvd_title_set ? DVD_BUFFER_CAPACITY : DEFAULT_BUFFER_CAPACITY;
    buffer->capacity = capacity;
    buffer->window_start = -1 - int64_t(capacity);
    // The data area starts on a page boundary of its own: the kernel's copy
    // into a buffer that lies a few bytes past a page boundary (where heaps
    // put large blocks) runs at a fraction of its speed on some processors,
    // and whole windows are read from page-aligned file positions.
    buffer->block = static_cast<uint8_t*>(host_alloc(inst, uint32_t(capacity) + READ_BUFFER_ALIGNMENT));
    if (!buffer->block) {
        report_error(inst, "Unable to allocate %d bytes for file buffer", capacity);
        host_free(inst, buffer);
        return nullptr;
    }
    uintptr_t at = reinterpret_cast<uintptr_t>(buffer->block);
    buffer->data = buffer->block + ((READ_BUFFER_ALIGNMENT - at % READ_BUFFER_ALIGNMENT) % READ_BUFFER_ALIGNMENT);
    return buffer;
}

void release_read_buffer(mpgdmux_instance* inst, read_buffer* buffer) {
    if (!buffer) return;
    host_free(inst, buffer->block);
    host_free(inst, buffer);
}

namespace {

// A pointer into the window, relocated with the bytes it points at. Computed on
// integers: the offset may lie outside the window, which pointer arithmetic
// may not express.
uint8_t* relocate(uint8_t* pointer, const uint8_t* old_cur, uint8_t* new_cur) {
    if (!pointer) return nullptr;
    uintptr_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(old_cur);
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(new_cur) + offset);
}

}  // namespace

int32_t create_parser_reader(mpgdmux_instance* inst, mpgdmux_parser* parser, const mpgdmux_parser_settings* settings,
                             read_unit unit) {
    std::memset(static_cast<void*>(parser), 0, sizeof(mpgdmux_parser));
    if (settings) std::memcpy(&parser->settings, settings, sizeof(mpgdmux_parser_settings));
    parser->reads_bits = unit == read_unit::bits;
    parser->instance = inst;
    attach_stream_records(parser);
    parser->reads_title_set = inst->dvd_title_set;
    parser->reads_file_list = inst->file_list_source;
    parser->container_kind = inst->file.info.system_stream_type;
    parser->unbounded_video = inst->unbounded_video_pes;
    parser->files = file_backend_for(inst->settings);

    if (inst->settings.split_source) {
        parser->buffer = inst->splitter_buffer;
    } else {
        parser->buffer = create_read_buffer(inst, parser->settings.buffer_size);
    }
    if (!parser->buffer) {
        report_error(inst, "Unable to create a bitstream buffer");
        return 1;
    }
    if (open_segment(inst, parser, 0) != 0) {
        release_parser_reader(inst, parser);
        return 1;
    }
    return 0;
}

void release_parser_reader(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    if (!inst->settings.split_source) release_read_buffer(inst, parser->buffer);
    parser->buffer = nullptr;
    parser->cur = parser->window_end = parser->pes_end = parser->packet_end = nullptr;
    close_segment(inst, parser);
}

void refill_window(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t keep) {
    if (inst->streaming_mode) {
        parser->end_of_data = 1;
        return;
    }
    read_buffer* buffer = parser->buffer;
    if (!buffer || !buffer->data) {
        parser->error = 1;
        return;
    }
    // Only bytes that are in the window can be kept.
    int64_t unread = (parser->cur && parser->window_end > parser->cur) ? parser->window_end - parser->cur : 0;
    int32_t k = keep < 0 ? 0 : keep;
    if (k > unread) k = int32_t(unread);

    int64_t position_before = parser->position;
    int32_t segment_before = parser->segment_index;
    // A step that failed has reported and set error, one that found the end has
    // set end_of_data: reading on would only report the failure again or read
    // bytes that are no longer part of the source.
    if ((parser->reads_file_list || parser->reads_title_set) && boundary_step(inst, parser) != 0) return;
    // A jump to another cell or interleaved unit leaves the unread bytes behind
    // (they lie past the boundary), and the file must then be positioned
    // where the new window begins.
    bool must_seek = false;
    if (parser->position != position_before || parser->segment_index != segment_before) {
        k = 0;
        must_seek = true;
    }

    int64_t capacity = buffer->capacity;
    if (capacity - k <= 0) {  // the caller keeps a whole window: there is no room to read into
        parser->error = 1;
        return;
    }
    int32_t i = parser->segment_index;
    const segment_entry* seg = (inst->segments && i >= 0 && i < inst->segment_count) ? &inst->segments[i] : nullptr;
    int64_t start = seg ? seg->start : 0;
    int64_t size = seg ? seg->size : inst->total_size;
    int64_t rel = parser->position - start + k;
    int64_t n = capacity - k;
    if (rel + n > size) n = size - rel;
    bool crossed = false;
    if (n <= 0) {
        if (i >= inst->segment_count - 1) {
            parser->end_of_data = 1;
            return;
        }
        close_segment(inst, parser);
        if (open_segment(inst, parser, i + 1) != 0) {
            parser->error = 1;
            return;
        }
        crossed = true;
        rel = 0;  // the new file is read from its start
        n = capacity - k;
    }

    uint8_t* old_cur = parser->cur;
    uint8_t* data = buffer->data;
    if (k > 0) std::memmove(data, old_cur, size_t(k));
    if (parser->container_kind != SYSTEM_STREAM_ES) {
        parser->pes_end = relocate(parser->pes_end, old_cur, data);
        parser->packet_end = relocate(parser->packet_end, old_cur, data);
    }
    parser->cur = data;
    parser->window_end = data + k;

    // After crossing into the next file the kept bytes belong to the old one:
    // no segment-relative start describes this window, so none is recorded.
    buffer->window_start = crossed ? -1 - capacity : rel - k;

    if (buffer->first_split_read || must_seek) {
        buffer->first_split_read = 0;
        if (seek_segment(inst, parser, rel) != 0) {
            buffer->window_start = -1 - capacity;
            parser->error = 1;
            return;
        }
    }
    // A host read may return fewer bytes than asked without being at the end
    // (a pipe, a network share): read on until the window is full, so that no
    // reader above meets a window cut short by the host. Only a refill that
    // reads nothing at all is a failure.
    int32_t r = 0;
    while (r < int32_t(n)) {
        int32_t got = read_segment(inst, parser, data + k + r, int32_t(n) - r);
        if (got <= 0) break;
        r += got;
    }
    if (r == 0) parser->error = 1;
    parser->window_end = data + k + r;
    if (parser->container_kind == SYSTEM_STREAM_ES) parser->pes_end = parser->packet_end = parser->window_end;
}

#include "input/read_buffer.h"

#include "core/resources.h"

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
    buffer->data = static_cast<uint8_t*>(host_alloc(inst, uint32_t(capacity)));
    if (!buffer->data) {
        report_error(inst, "Unable to allocate %d bytes for file buffer", capacity);
        host_free(inst, buffer);
        return nullptr;
    }
    return buffer;
}

void release_read_buffer(mpgdmux_instance* inst, read_buffer* buffer) {
    if (!buffer) return;
    host_free(inst, buffer->data);
    host_free(inst, buffer);
}

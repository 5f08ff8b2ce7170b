/*
 * Supplies four function tables through which the input layer opens, seeks and reads a source
 * without knowing who serves it. file_backend_for picks one from the settings, and the segment
 * list calls through it with the parser, whose file_handle and file_offset carry the state from
 * call to call. The system and host backends take a handle in open and give it up in close, with 0
 * standing for no file. The split backends leave the handle untouched. A host callback that is
 * null counts as a failed call or as nothing read.
 */
#include "input/file_backend.h"

#include "core/resources.h"
#include "input/message_name.h"
#include "platform/platform_file.h"

namespace {

// Negative for a capacity of 0 or more, so reuse_window refuses the window until a refill records
// a real start.
int64_t invalid_window_start(const read_buffer* buffer) { return -1 - int64_t(buffer->capacity); }

// Reports the bad index itself, so the open functions only pass the failure on.
const segment_entry* listed_segment(mpgdmux_instance* inst, int32_t index) {
    if (!inst->segments || index < 0 || index >= inst->segment_count) {
        report_error(inst, "Unable to open input file");
        return nullptr;
    }
    return &inst->segments[index];
}

// A newly opened file stands at offset 0, and the bytes still in the window may belong to another
// file, so their start is invalidated. wake_parser puts the start back when it reopens the same
// file.
void hold_file(mpgdmux_parser* parser, int32_t handle) {
    parser->file_handle = handle;
    parser->file_offset = 0;
    if (parser->buffer) parser->buffer->window_start = invalid_window_start(parser->buffer);
}

// --- the system's file functions ---

int32_t system_open(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t index) {
    const segment_entry* entry = listed_segment(inst, index);
    if (!entry) return 1;
    int32_t handle = entry->wide ? platform_open_read_w(static_cast<const uint16_t*>(entry->name))
                                 : platform_open_read(static_cast<const char*>(entry->name));
    // Any negative handle is a failure here. The "%s" in the last message takes narrow text, so a
    // wide name gets the message without a name.
    if (handle < 0) {
        if (handle == PLATFORM_NOT_REGULAR)
            report_not_regular(inst, entry->name, entry->wide);
        else if (entry->wide)
            report_error(inst, "Unable to open input file");
        else
            report_error(inst, "Unable to open file %s", static_cast<const char*>(entry->name));
        return 1;
    }
    hold_file(parser, handle);
    return 0;
}

void system_close(mpgdmux_instance*, mpgdmux_parser* parser) {
    // Handle 0 holds no file, so closing twice in a row does nothing the second time.
    if (parser->file_handle == 0) return;
    platform_close(parser->file_handle);
    parser->file_handle = 0;
}

bool system_seek(mpgdmux_instance*, const mpgdmux_parser* parser, int64_t offset) {
    return platform_seek(parser->file_handle, offset) == 0;
}

int32_t system_read(mpgdmux_instance*, const mpgdmux_parser* parser, void* buffer, int32_t count) {
    return platform_read(parser->file_handle, buffer, count);
}

int64_t system_tell(const mpgdmux_parser* parser) {
    int64_t position = platform_tell(parser->file_handle);
    // A failed query gives offset 0, so a negative value never becomes a saved position.
    return position < 0 ? 0 : position;
}

int32_t system_size_of(const mpgdmux_instance*, const void* name, int32_t wide, int64_t* size) {
    return wide ? platform_file_size_w(static_cast<const uint16_t*>(name), size)
                : platform_file_size(static_cast<const char*>(name), size);
}

// --- the host's file functions ---

int32_t host_open(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t index) {
    const segment_entry* entry = listed_segment(inst, index);
    if (!entry) return 1;
    const mpgdmux_settings& s = inst->settings;
    int32_t handle;
    // A null callback gives -1, the same value as a failed open, and so ends in the same message.
    if (entry->wide)
        handle = s.host_open_w ? s.host_open_w(s.host_io_context, static_cast<const uint16_t*>(entry->name)) : -1;
    else
        handle = s.host_open ? s.host_open(s.host_io_context, static_cast<const char*>(entry->name)) : -1;
    if (handle == -1) {
        report_error(inst, "Unable to open input file");
        return 1;
    }
    hold_file(parser, handle);
    return 0;
}

void host_close(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    if (parser->file_handle == 0) return;
    const mpgdmux_settings& s = inst->settings;
    if (s.host_close) s.host_close(s.host_io_context, parser->file_handle);
    parser->file_handle = 0;
}

bool host_seek(mpgdmux_instance* inst, const mpgdmux_parser* parser, int64_t offset) {
    const mpgdmux_settings& s = inst->settings;
    // The callback reports success as 0; a null callback makes the seek fail.
    return s.host_seek && s.host_seek(s.host_io_context, parser->file_handle, offset) == 0;
}

int32_t host_read(mpgdmux_instance* inst, const mpgdmux_parser* parser, void* buffer, int32_t count) {
    const mpgdmux_settings& s = inst->settings;
    // Without a callback 0 bytes are read, which read_segment passes on as no data.
    return s.host_read ? s.host_read(s.host_io_context, parser->file_handle, buffer, count) : 0;
}

// The host's file functions cannot be asked where a file stands: the input
// layer keeps the offset of every read and seek.
int64_t host_tell(const mpgdmux_parser* parser) { return parser->file_offset; }

// Every file has the size the host announced.
int32_t host_size_of(const mpgdmux_instance* inst, const void*, int32_t, int64_t* size) {
    *size = inst->settings.source_size;
    return 0;
}

// --- the host's split functions: one source, no file per parser ---

int32_t split_open(mpgdmux_instance*, mpgdmux_parser*, int32_t) { return 0; }

void split_close(mpgdmux_instance*, mpgdmux_parser*) {}

// The callback gets only the offset, no handle: all parsers draw on one source.
bool split_seek(mpgdmux_instance* inst, const mpgdmux_parser*, int64_t offset) {
    const mpgdmux_settings& s = inst->settings;
    return s.split_seek && s.split_seek(s.split_context, offset) == 0;
}

int32_t split_read(mpgdmux_instance* inst, const mpgdmux_parser*, void* buffer, int32_t count) {
    const mpgdmux_settings& s = inst->settings;
    return s.split_read ? s.split_read(s.split_context, buffer, count) : 0;
}

constexpr file_backend SYSTEM_FILES{system_open, system_close, system_seek, system_read,
                                    system_tell, system_size_of, false,       true};
constexpr file_backend HOST_FILES{host_open, host_close, host_seek, host_read, host_tell, host_size_of, true, true};
// With holds_files false, sleep_parser and wake_parser neither query nor reopen a file here, so
// tell is not called by them.
constexpr file_backend SPLIT_SOURCE{split_open, split_close, split_seek, split_read,
                                    system_tell, system_size_of, true,      false};
// Both settings: nothing is opened, and the host's seek and read get handle 0.
constexpr file_backend SPLIT_THROUGH_HOST{split_open, split_close, host_seek, host_read,
                                          host_tell,  host_size_of, true,     false};

}  // namespace

// The split setting is tested first, so it decides even when host_file_io is also set. The tables
// are constants with static lifetime: parsers may keep the pointer and nobody frees it.
const file_backend* file_backend_for(const mpgdmux_settings& settings) {
    if (settings.split_source) return settings.host_file_io ? &SPLIT_THROUGH_HOST : &SPLIT_SOURCE;
    return settings.host_file_io ? &HOST_FILES : &SYSTEM_FILES;
}

// The segment list and a parser's positioned reading over it. How the files
// are reached is the parser's file_backend; how a DVD-Video title moves
// between cells and interleaved units is dvd_playback's.
#include "input/segment_list.h"

#include <cstring>

#include "core/parser_state.h"
#include "core/resources.h"
#include "input/bit_reader.h"
#include "input/dvd_playback.h"
#include "input/file_backend.h"
#include "input/message_name.h"
#include "input/read_buffer.h"
#include "platform/platform_file.h"
#include "platform/utf.h"

namespace {

// Null without a list or with an index outside it, so callers test the result before using it.
segment_entry* current_segment(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    if (!inst->segments || parser->segment_index < 0 || parser->segment_index >= inst->segment_count) return nullptr;
    return &inst->segments[parser->segment_index];
}

// Without a segment the start is 0, and source positions then serve directly as file offsets.
int64_t current_start(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    const segment_entry* seg = current_segment(inst, parser);
    return seg ? seg->start : 0;
}

int64_t invalid_window_start(const read_buffer* buffer) { return -1 - int64_t(buffer->capacity); }

// Moves the parser to segment index unless it is there already (the file of
// the old segment is closed first). Reports and sets error on failure.
int32_t switch_to_segment_of(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position) {
    int32_t index = find_segment(inst, position);
    if (index < 0) {
        report_error(inst, "Unable to find position in file list");
        parser->error = 1;
        return 1;
    }
    // Staying in the same segment keeps the file open and the window valid, so a short seek may
    // need no read at all.
    if (index != parser->segment_index) {
        close_segment(inst, parser);
        if (open_segment(inst, parser, index) != 0) {
            parser->error = 1;
            return 1;
        }
    }
    return 0;
}

// The window already holds the bytes at segment offset rel: point cur at them.
// The bound compares rel itself (not rel - start) with the window's length,
// which only ever refuses windows that would qualify.
bool reuse_window(mpgdmux_parser* parser, int64_t rel) {
    read_buffer* buffer = parser->buffer;
    if (!buffer || !buffer->data || !parser->window_end) return false;
    int64_t w = buffer->window_start;
    int64_t length = parser->window_end - buffer->data;
    // A negative w marks an invalidated window. With w = 1000 and length 5000, rel 3000 puts cur
    // at data + 2000, while rel 5500 is refused although the window reaches to 6000. An accepted
    // rel leaves at least 4 bytes from cur to window_end.
    if (w < 0 || rel < w || rel > length - 4) return false;
    parser->cur = buffer->data + (rel - w);
    return true;
}

// Empties the window so that the next read refills it. The window start is
// invalidated too: the data area still holds the old bytes, and a later
// reuse test must not take them for the bytes of a position never read.
void empty_window(mpgdmux_parser* parser) {
    read_buffer* buffer = parser->buffer;
    // With cur equal to window_end, refill_window finds no unread bytes to keep and skip_bits sees
    // that it must refill. The parser must have a buffer here.
    parser->cur = parser->window_end = buffer->data + buffer->capacity;
    buffer->window_start = invalid_window_start(buffer);
}

}  // namespace

// Appends one file to the list. The caller must have allocated segments with room for an entry at
// segment_count. The count and total_size change only after both the name copy and the size query
// succeeded, so a failed call leaves the list as it was.
int32_t add_source_file(mpgdmux_instance* inst, const void* name, name_form form, on_failure failure) {
    const int32_t wide = form == name_form::wide;
    segment_entry& entry = inst->segments[inst->segment_count];
    // A wide name takes 2 bytes per UTF-16 unit plus a 2-byte terminator: 5 units need 12 bytes.
    uint32_t bytes = wide ? 2 * uint32_t(utf16_length(static_cast<const uint16_t*>(name))) + 2
                          : uint32_t(std::strlen(static_cast<const char*>(name))) + 1;
    void* copy = host_alloc(inst, bytes);
    if (!copy) {
        if (failure == on_failure::report) report_error(inst, "Unable to allocate memory for file name");
        return 1;
    }
    std::memcpy(copy, name, bytes);

    int64_t size = 0;
    // The backend comes from the settings, since no parser is involved when the list is built.
    if (int32_t failed = file_backend_for(inst->settings)->size_of(inst, copy, wide, &size)) {
        if (failure == on_failure::report) {
            if (failed == PLATFORM_NOT_REGULAR)
                report_not_regular(inst, copy, wide);
            else if (wide)
                report_error(inst, "Unable to get the file size of the input file");
            else
                report_error(inst, "Unable to get the file size of file %s", static_cast<const char*>(copy));
        }
        host_free(inst, copy);
        return 1;
    }

    // From here the list owns the copy; release_segment_list frees it.
    entry.name = copy;
    entry.wide = wide ? 1 : 0;
    entry.size = size;
    entry.pts_offset = 0;
    // Segments join without gaps and last is inclusive: files of 1000 and 500 bytes cover 0 to 999
    // and 1000 to 1499. An empty file gets last = start - 1, so find_segment never selects it.
    entry.start = inst->segment_count == 0 ? 0 : inst->segments[inst->segment_count - 1].last + 1;
    entry.last = entry.start + size - 1;
    inst->total_size += size;
    inst->segment_count += 1;
    return 0;
}

void release_segment_list(mpgdmux_instance* inst) {
    if (inst->segments) {
        // The names go first, as they are reached through the array. Clearing the fields
        // afterwards makes a repeated call do nothing.
        for (int32_t i = 0; i < inst->segment_count; ++i) host_free(inst, inst->segments[i].name);
        host_free(inst, inst->segments);
    }
    inst->segments = nullptr;
    inst->segment_count = 0;
    inst->total_size = 0;
}

int32_t open_segment(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t index) {
    if (parser->files->open(inst, parser, index) != 0) return 1;
    // Recorded only after a successful open. When the open fails, the index still names the old
    // segment, though callers that switch files have already closed that one.
    parser->segment_index = index;
    return 0;
}

void close_segment(mpgdmux_instance* inst, mpgdmux_parser* parser) { parser->files->close(inst, parser); }

int32_t seek_segment(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t relative) {
    if (!parser->files->seek(inst, parser, relative)) return 1;
    // Kept in step with the file because host_tell has no other source for the offset.
    parser->file_offset = relative;
    return 0;
}

int32_t read_segment(mpgdmux_instance* inst, mpgdmux_parser* parser, void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int32_t r = parser->files->read(inst, parser, buffer, count);
    // Failure and end of file both become 0, so a caller only needs to test for bytes received.
    if (r <= 0) return 0;
    if (r > count) r = count;  // a host that claims more than it was asked for gets no window past the buffer
    parser->file_offset += r;
    return r;
}

// Both ends belong to a segment, so the first position past the last file gives -1.
int32_t find_segment(const mpgdmux_instance* inst, int64_t position) {
    if (!inst->segments) return -1;
    for (int32_t i = 0; i < inst->segment_count; ++i)
        if (inst->segments[i].start <= position && position <= inst->segments[i].last) return i;
    return -1;
}

// Moves the reader for a jump during reading. It fills nothing itself: either the window already
// holds the position, or it is emptied and the file is placed for the next refill. Unlike
// place_parser it leaves the demultiplexing state alone.
int32_t goto_position(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position) {
    parser->position = position;
    if (inst->segment_count > 1 && switch_to_segment_of(inst, parser, position) != 0) return 1;
    int64_t rel = position - current_start(inst, parser);
    if (!reuse_window(parser, rel)) {
        empty_window(parser);
        if (seek_segment(inst, parser, rel) != 0) {
            parser->error = 1;
            return 1;
        }
        // wake_parser seeks to this offset if the parser sleeps and reopens its file.
        parser->saved_file_position = rel;
    }
    // Both ends equal to cur mean that no packet bytes are pending at the new position.
    parser->pes_end = parser->packet_end = parser->cur;
    return 0;
}

// Run by refill_window before it reads. The order matters: the file list step comes first, then
// the DVD step, which may move the position, and last a check of the segment against the position
// that results. Gives 0 to go on, 1 on failure, 2 at the end.
int32_t boundary_step(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    if (parser->reads_file_list) {
        const segment_entry* seg = current_segment(inst, parser);
        if (seg && parser->position > seg->last) {
            if (parser->segment_index >= inst->segment_count - 1) {
                parser->end_of_data = 1;
                return 2;
            }
            close_segment(inst, parser);
            // Closing leaves segment_index unchanged, so index + 1 is still the following file.
            if (open_segment(inst, parser, parser->segment_index + 1) != 0) {
                parser->error = 1;
                return 1;
            }
        }
    }

    if (parser->reads_title_set && inst->cell_table) {
        if (int32_t r = dvd_boundary_step(inst, parser)) return r;
    }

    // Fetched again because the steps above may have changed the segment. A cell that runs on into
    // the next file of a title set is carried over here.
    const segment_entry* seg = current_segment(inst, parser);
    if (seg && parser->position > seg->last) {
        if (parser->segment_index >= inst->segment_count - 1) {
            parser->end_of_data = 1;
            return 2;
        }
        if (goto_position(inst, parser, parser->position) != 0) {
            parser->error = 1;
            return 1;
        }
    }
    return 0;
}

// Returns true only when the window was emptied and the seek succeeded. False covers both a reused
// window and a failure, so seek_parser tests error before it looks at the result.
bool place_parser(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position) {
    // The position is corrected before anything else uses it: into a cell for a title set,
    // otherwise up to data_start when it lies before the stream's data.
    if (parser->reads_title_set && inst->cell_table)
        position = dvd_cell_of(inst, parser, position);
    else if (inst->data_start > 0 && position < inst->data_start)
        position = inst->data_start;
    parser->position = position;
    reset_demux_state(parser);
    if ((parser->reads_title_set || parser->reads_file_list) && inst->segment_count > 1 &&
        switch_to_segment_of(inst, parser, position) != 0)
        return false;

    int64_t rel = position - current_start(inst, parser);
    bool reloaded = false;
    if (!reuse_window(parser, rel)) {
        empty_window(parser);
        if (seek_segment(inst, parser, rel) != 0) {
            parser->error = 1;
            return false;
        }
        reloaded = true;
    }
    // An elementary stream has no packets around it, so the whole window counts as payload. For
    // other kinds the ends start at cur, with no packet open.
    if (parser->container_kind != SYSTEM_STREAM_ES)
        parser->pes_end = parser->packet_end = parser->cur;
    else
        parser->pes_end = parser->packet_end = parser->window_end;
    return reloaded;
}

void seek_parser(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position) {
    const bool reloaded = place_parser(inst, parser, position);
    if (parser->error) return;
    // Skipping 0 bits drops nothing but tops up the accumulator, and refills an empty window on
    // the way. A byte reader needs a refill only when its window was not reused.
    if (parser->reads_bits)
        skip_bits(inst, parser, 0);
    else if (reloaded)
        refill_window(inst, parser, 0);
}

// The size argument counts only for backends that take a given size; the others measure the file
// anew. A failed query returns before any size is changed.
int32_t update_segment_size(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t size) {
    segment_entry* seg = current_segment(inst, parser);
    if (!seg) {
        report_error(inst, "Unable to get the size of the input file");
        return 1;
    }
    if (parser->files->takes_given_size) {
        seg->size = size;
    } else {
        int64_t actual = 0;
        if (parser->files->size_of(inst, seg->name, seg->wide, &actual) != 0) {
            report_error(inst, "Unable to get the size of the input file");
            return 1;
        }
        seg->size = actual;
    }
    // Summed afresh from all segments, so an update repeated with the same size does not count it
    // twice.
    int64_t total = 0;
    for (int32_t i = 0; i < inst->segment_count; ++i) total += inst->segments[i].size;
    inst->total_size = total;
    inst->file.info.file_size = total;
    return 0;
}

void sleep_parser(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    if (parser->file_handle == 0) return;
    if (parser->files->holds_files) {
        // Asked before the close, since the offset is lost with the handle.
        parser->saved_file_position = parser->files->tell(parser);
        close_segment(inst, parser);
    }
    parser->sleeping = 1;
}

int32_t wake_parser(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    if (parser->files->holds_files) {
        // Waking a parser that still holds its file: note where it stands and
        // let go of it first, so that no handle is leaked by the reopen.
        if (!parser->sleeping && parser->file_handle != 0) {
            parser->saved_file_position = parser->files->tell(parser);
            close_segment(inst, parser);
        }
        // Opening invalidates the window start, but the same file is reopened and the window still
        // holds its bytes. Restoring the start lets later seeks reuse them.
        int64_t kept = parser->buffer ? parser->buffer->window_start : 0;
        if (open_segment(inst, parser, parser->segment_index) != 0) return 1;
        if (parser->buffer) parser->buffer->window_start = kept;
    }
    // A reopened file stands at its beginning, so it is moved back to where reading stopped.
    if (seek_segment(inst, parser, parser->saved_file_position) != 0) {
        parser->error = 1;
        return 1;
    }
    parser->sleeping = 0;
    return 0;
}

#include "sources/mzl_list.h"

#include <cstring>

#include "core/resources.h"
#include "input/message_name.h"
#include "input/name_class.h"
#include "input/segment_list.h"
#include "platform/text_file.h"
#include "platform/utf.h"
#include "sources/source_names.h"

namespace {

constexpr int32_t MZL_WIDE_LINE_CHARS = 2048;

struct mzl_reading {
    text_reader* lines;
    char line[TEXT_LINE_MAX_CHARS + 1];
    uint16_t wide_line[MZL_WIDE_LINE_CHARS + 1];
};

// The name part of a line: everything before its last ";". A line without
// ";" loses its line end ("\n" or "\r\n") instead of keeping it in the name.
int32_t name_part(const char* line, int32_t length) {
    for (int32_t i = length - 1; i >= 0; --i) {
        if (line[i] == ';') return i;
    }
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    return length;
}

// Length of the next line in r->line (its "\n" kept), or -1 at the end.
int32_t next_line(mzl_reading* r) { return text_read_line(r->lines, r->line, int32_t(sizeof r->line)); }

int32_t fail(mpgdmux_instance* inst, mzl_reading* r, const char* message) {
    if (message) report_error(inst, message);
    if (r->lines) text_close(r->lines);
    host_free(inst, r);
    return 1;
}

// Appends the file of one name line, in the list's folder. The list's text
// is UTF-8 when the list was opened by a wide name.
int32_t add_listed_file(mpgdmux_instance* inst, mzl_reading* r, int32_t length, int32_t folder) {
    const int32_t wide = inst->wide_name;
    const int32_t chars = name_part(r->line, length);
    r->line[chars] = 0;
    const void* tail = r->line;
    int32_t tail_chars = chars;
    if (wide) {
        tail_chars = utf8_to_utf16(r->line, r->wide_line, MZL_WIDE_LINE_CHARS + 1);
        if (tail_chars < 0) {
            report_error(inst, "Invalid MZL file");
            return 1;
        }
        tail = r->wide_line;
    }
    void* name = join_name(inst, inst->source_name, wide, folder, tail, wide, tail_chars);
    if (!name) {
        report_error(inst, "Unable to allocate memory for file name");
        return 1;
    }
    // A list that names itself or another list would be read as a recording
    // of its own text; the name says what it is, as it does for the open.
    const name_classification kind = wide ? classify_name_w(static_cast<const uint16_t*>(name))
                                          : classify_name(static_cast<const char*>(name));
    if (kind.kind == NAME_MZL) {
        message_name shown;
        report_error(inst, "%s is an MZL list, not a recording", name_for_message(name, wide, &shown));
        host_free(inst, name);
        return 1;
    }
    const int32_t result = add_source_file(inst, name, source_name_form(inst), on_failure::report);
    host_free(inst, name);
    return result;
}

}  // namespace

int32_t read_mzl_list(mpgdmux_instance* inst) {
    auto* r = static_cast<mzl_reading*>(host_alloc_zeroed(inst, uint32_t(sizeof(mzl_reading))));
    if (!r) {
        report_error(inst, "Unable to allocate memory for file list");
        return 1;
    }
    const int32_t folder = folder_length(inst->source_name, inst->wide_name);
    const platform_allocator allocator{inst->malloc_ex, inst->free_ex, inst->user};
    text_open_status status = TEXT_OPEN_OK;
    r->lines = inst->wide_name
                   ? text_open_w(reinterpret_cast<const uint16_t*>(inst->source_name), allocator, &status)
                   : text_open(reinterpret_cast<const char*>(inst->source_name), allocator, &status);
    if (!r->lines) {
        if (status == TEXT_OPEN_NOT_REGULAR) {
            report_not_regular(inst, inst->source_name, inst->wide_name);
            return fail(inst, r, nullptr);
        }
        // The reader needs memory too: a list that is there is not "not found".
        return fail(inst, r, status == TEXT_OPEN_NO_MEMORY ? "Unable to allocate memory for file list"
                                                            : "MZL file not found");
    }

    if (next_line(r) < 0 || std::strncmp(r->line, "DZMP", 4) != 0) return fail(inst, r, "Invalid MZL file");
    // More names than one allocation can hold segments for fail like a failed allocation.
    constexpr int32_t most_names = int32_t(0x7fffffff / sizeof(segment_entry));
    int32_t names = 0;
    while (names <= most_names && next_line(r) >= 0) ++names;
    if (names == 0) return fail(inst, r, "Invalid MZL file");
    if (names > most_names) return fail(inst, r, "Unable to allocate memory for file list");
    if (text_rewind(r->lines) != 0 || next_line(r) < 0) return fail(inst, r, "Invalid MZL file");

    release_segment_list(inst);
    const uint32_t bytes = uint32_t(names) * uint32_t(sizeof(segment_entry));
    inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(inst, bytes));
    if (!inst->segments) return fail(inst, r, "Unable to allocate memory for file list");

    // The list is read a second time: never append more entries than were counted.
    int32_t length = 0;
    while (inst->segment_count < names && (length = next_line(r)) >= 0) {
        if (add_listed_file(inst, r, length, folder) != 0) return fail(inst, r, nullptr);
    }
    if (inst->segment_count == 0) return fail(inst, r, "Invalid MZL file");  // the list changed while read
    text_close(r->lines);
    host_free(inst, r);
    return 0;
}

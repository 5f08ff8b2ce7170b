/*
 * Builds the VOB file names beside the IFO and adds the files as consecutive segments of one
 * source. A menu has a single file; a title set starts with file 1 and takes higher numbers until
 * one cannot be added. The reader is created once the first segment is listed, and for a title set
 * it is moved through the added files and brought back to the first. The total size is then
 * compared with the last VOBU's sector to notice missing files.
 */
#include "sources/dvd_vob_files.h"

#include <cstdio>

#include "core/resources.h"
#include "input/read_buffer.h"
#include "input/segment_list.h"
#include "platform/platform_file.h"
#include "sources/ifo_image.h"
#include "sources/source_names.h"

namespace {

// File 0 of a title set holds its menu and file 1 is added on its own, which leaves 2 to 9 for the
// loop.
constexpr int32_t FIRST_EXTRA_TITLE_VOB = 2;
constexpr int32_t LAST_TITLE_VOB = 9;

// Existence is judged by whether the size query succeeds; the size itself is dropped.
bool file_exists(const void* name, int32_t wide) {
    int64_t size = 0;
    if (wide) return platform_file_size_w(static_cast<const uint16_t*>(name), &size) == 0;
    return platform_file_size(static_cast<const char*>(name), &size) == 0;
}

// The VOB name in the IFO's folder: lower case, or the upper-case name that
// authoring tools write when only that one exists (file systems that tell
// case apart). Null when the allocation fails.
void* vob_name(mpgdmux_instance* inst, int32_t number) {
    char tail[32];
    int32_t n = 0;
    if (inst->ifo_kind == IFO_KIND_VMG) {
        n = std::snprintf(tail, sizeof tail, "video_ts.vob");
    } else {
        // Title set 5 and number 1 give vts_05_1.vob, with n = 12.
        n = std::snprintf(tail, sizeof tail, "vts_%02d_%d.vob", int(inst->title_set_number), int(number));
    }
    const void* source = inst->source_name;
    const int32_t wide = inst->wide_name;
    const int32_t folder = folder_length(source, wide);
    void* name = join_name(inst, source, wide, folder, tail, 0, n);
    // With the host's own file functions, a probe through the platform would say nothing about the
    // host's files, so the lower-case name is returned untested.
    if (!name || inst->settings.host_file_io || file_exists(name, wide)) return name;
    char upper[32];
    // Running to i <= n copies the terminating zero as well.
    for (int32_t i = 0; i <= n; ++i) upper[i] = (tail[i] >= 'a' && tail[i] <= 'z') ? char(tail[i] - 32) : tail[i];
    void* alternative = join_name(inst, source, wide, folder, upper, 0, n);
    if (alternative && file_exists(alternative, wide)) {
        host_free(inst, name);
        return alternative;
    }
    host_free(inst, alternative);
    return name;  // neither exists: the add reports the lower-case name
}

// The failure mode also governs the allocation message, so an optional file stays silent on either
// failure.
int32_t add_vob(mpgdmux_instance* inst, int32_t number, on_failure failure) {
    void* name = vob_name(inst, number);
    if (!name) {
        if (failure == on_failure::report) report_error(inst, "Unable to allocate memory for file name");
        return 1;
    }
    const int32_t result = add_source_file(inst, name, source_name_form(inst), failure);
    host_free(inst, name);
    return result;
}

}  // namespace

int32_t add_vob_files(mpgdmux_instance* inst, mpgdmux_parser* reader, int64_t last_vobu, int32_t* reader_created) {
    *reader_created = 0;
    release_segment_list(inst);
    inst->segments =
        static_cast<segment_entry*>(host_alloc_zeroed(inst, uint32_t(MAX_SEGMENTS_DVD * sizeof(segment_entry))));
    if (!inst->segments) {
        report_error(inst, "Unable to allocate memory for file list");
        return 1;
    }
    const int32_t first = inst->ifo_kind == IFO_KIND_VTS ? 1 : 0;
    if (add_vob(inst, first, on_failure::report) != 0) return 1;

    mpgdmux_parser_settings opener{};
    opener.buffer_size = DVD_OPENER_BUFFER_CAPACITY;
    if (create_parser_reader(inst, reader, &opener, read_unit::bits) != 0) return 1;
    *reader_created = 1;
    if (inst->ifo_kind != IFO_KIND_VTS) return 0;

    int64_t sectors = inst->segments[0].size / DVD_SECTOR_BYTES;
    for (int32_t k = FIRST_EXTRA_TITLE_VOB; k <= LAST_TITLE_VOB && inst->segment_count < MAX_SEGMENTS_DVD; ++k) {
        // The first number that cannot be added ends the search: without file 3, files 4 to 9 are
        // not tried, and the sector total below shows the shortage.
        if (add_vob(inst, k, on_failure::say_nothing) != 0) break;
        const int32_t index = inst->segment_count - 1;
        // The reader has one segment open at a time, so the current one is closed before the new
        // one is opened. A listed file that cannot be opened fails the whole call.
        close_segment(inst, reader);
        if (open_segment(inst, reader, index) != 0) return 1;
        sectors += inst->segments[index].size / DVD_SECTOR_BYTES;
    }
    if (sectors < last_vobu - 1) {
        report_error(inst, "Not all VTS_%02d_*.VOB files were found", int(inst->title_set_number));
        return 1;
    }
    if (reader->segment_index != 0) {
        close_segment(inst, reader);
        // open_segment reports why the file could not be opened.
        if (open_segment(inst, reader, 0) != 0) return 1;
    }
    return 0;
}

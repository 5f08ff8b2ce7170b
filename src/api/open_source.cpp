/*
 * Turns the stored source name, or the split-source settings, into an open source that parsers can
 * be created on. Stale state from a failed open is dropped first, then the segment list is built,
 * and then the content is examined: a DVD title set has its own opener, anything else is probed.
 * Routines are selected after that, and a file list is measured last. The steps share the instance
 * and stop at the first failure, leaving source_open at 0.
 */
#include "api/open_source.h"

#include "core/resources.h"
#include "demux/select_routines.h"
#include "index/index_store.h"
#include "input/name_class.h"
#include "input/read_buffer.h"
#include "input/segment_list.h"
#include "probe/catalogue.h"
#include "probe/probe.h"
#include "sources/dvd_title_set.h"
#include "sources/mzl_list.h"

namespace {

constexpr uint32_t MIB = 1048576;
constexpr uint32_t SMALL_PROBE_WINDOW = 2 * MIB;
constexpr uint32_t LARGE_PROBE_WINDOW = 100 * MIB;
constexpr int32_t LARGE_WINDOW_SEARCH_MODE = 5;

// The pointers and the count are reset along with the blocks, so a second release finds nothing
// stale.
void release_dvd_tables(mpgdmux_instance* inst) {
    host_free(inst, inst->cell_table);
    inst->cell_table = nullptr;
    inst->cell_count = 0;
    host_free(inst, inst->ifo_image);
    inst->ifo_image = nullptr;
}

void clear_source_kind(mpgdmux_instance* inst) {
    inst->file_list_source = 0;
    inst->dvd_title_set = 0;
    inst->dvd_substreams = 0;
}

// Leaves segment_count alone: the split branch of open_source sets it to 1 itself.
int32_t one_segment_entry(mpgdmux_instance* inst) {
    auto* entry = static_cast<segment_entry*>(host_alloc_zeroed(inst, uint32_t(sizeof(segment_entry))));
    if (!entry) {
        report_error(inst, "Unable to allocate memory for file list");
        return 1;
    }
    inst->segments = entry;
    return 0;
}

}  // namespace

// An explicit size wins over the search mode: 8 gives 8 * 1048576 = 8388608 bytes. With 0 or less,
// mode 4 gives 2 MiB and mode 5 gives 100 MiB. The product is 32 bits wide, so sizes up to 4095
// fit.
uint32_t probe_window_bytes(const mpgdmux_settings& settings) {
    if (settings.probe_size_mib >= 1) return uint32_t(settings.probe_size_mib) * MIB;
    return settings.stream_search_mode < LARGE_WINDOW_SEARCH_MODE ? SMALL_PROBE_WINDOW : LARGE_PROBE_WINDOW;
}

// Works on a partly built source because empty parser slots are skipped. A parser's reader is
// released before the parser that holds it. source_open is not touched here.
void release_source(mpgdmux_instance* inst) {
    for (int32_t i = 0; i < MAX_PARSERS; ++i) {
        mpgdmux_parser* parser = inst->parsers[i];
        if (!parser) continue;
        release_parser_reader(inst, parser);
        host_free(inst, parser);
        inst->parsers[i] = nullptr;
    }
    inst->parser_count = 0;
    release_index(inst);
    release_catalogue(inst);
    release_dvd_tables(inst);
    release_segment_list(inst);
    inst->segments = nullptr;
    inst->segment_count = 0;
    inst->total_size = 0;
    clear_source_kind(inst);
}

int32_t open_source(mpgdmux_instance* inst) {
    if (inst->source_open) {
        report_error(inst, "A file is already open");
        return 1;
    }
    // A failed open leaves what it built until close; a new open releases it
    // all, so an open after a failed one does not lose those blocks.
    release_catalogue(inst);
    release_dvd_tables(inst);
    clear_source_kind(inst);
    if (inst->segments) release_segment_list(inst);
    inst->segments = nullptr;
    inst->segment_count = 0;
    inst->total_size = 0;

    const mpgdmux_settings& settings = inst->settings;
    if (settings.split_source) {
        if (one_segment_entry(inst)) return 1;
        segment_entry& e = inst->segments[0];
        e.size = settings.source_size;
        e.start = 0;
        // The last offset is inclusive: a source of 1000 bytes runs from 0 to 999.
        e.last = settings.source_size - 1;
        inst->segment_count = 1;
        inst->total_size = settings.source_size;
    } else {
        name_classification c = inst->wide_name
                                    ? classify_name_w(reinterpret_cast<const uint16_t*>(inst->source_name))
                                    : classify_name(reinterpret_cast<const char*>(inst->source_name));
        // Independent of the kind found below. With this flag set, mpegDemuxAddStream also routes
        // stream ids 0xbd and 0xbf by substream id.
        if (c.vob) inst->dvd_substreams = 1;
        if (c.kind == NAME_IFO) {
            inst->dvd_title_set = 1;
        } else if (c.kind == NAME_MZL) {
            inst->file_list_source = 1;
            if (read_mzl_list(inst)) return 1;
        } else {
            if (one_segment_entry(inst)) return 1;
            if (add_source_file(inst, inst->source_name, source_name_form(inst), on_failure::report)) return 1;
        }
    }

    if (inst->dvd_title_set) {
        if (open_dvd_title_set(inst)) return 1;
        if (select_routines(inst)) return 1;
    } else {
        if (probe(inst, probe_window_bytes(settings))) return 1;
        if (select_routines(inst)) return 1;
        if (inst->file_list_source) {
            // This test has to follow the probe, which is what finds the stream type of the listed
            // files.
            if (inst->file.info.system_stream_type == SYSTEM_STREAM_ES) {
                report_error(inst, "Invalid MZL files, must not be elementary streams");
                return 1;
            }
            if (measure_mzl_list(inst)) return 1;
        }
    }
    inst->file.info.file_size = inst->total_size;
    // Set last, so after any earlier return the parser exports still refuse the source and another
    // open is accepted.
    inst->source_open = 1;
    return 0;
}

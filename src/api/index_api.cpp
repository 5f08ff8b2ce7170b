// Transport stream index exports.
#include "core/resources.h"
#include "index/index_build.h"
#include "index/index_store.h"

namespace {

// The program and stream checks shared by the count and entry getters.
bool stream_in_range(mpgdmux_instance* inst, int32_t program, int32_t stream) {
    int32_t programs = inst->file.info.num_programs;
    // The count comes from the open source's catalogue, so it is capped by MAX_PROGRAMS as well.
    // With a count of 2, programs 0 and 1 pass and 2 fails.
    if (program < 0 || program >= programs || program >= MAX_PROGRAMS) {
        report_error(inst, "Invalid program number, range is 0 .. %d", programs);
        return false;
    }
    // Read only after the program check, because the program number subscripts the array here.
    int32_t streams = inst->programs[program].info.num_streams;
    if (stream < 0 || stream >= streams || stream >= MAX_STREAMS) {
        report_error(inst, "Invalid stream number, range is 0 .. %d", streams);
        return false;
    }
    return true;
}

}  // namespace

extern "C" MPGDMUX_API int32_t mpegDemuxCreateIndex(mpgdmux_instance* inst, int32_t parse_video) {
    if (!inst) return 1;
    if (!inst->source_open) {
        report_error(inst, "A file is not open");
        return 1;
    }
    // Needs the catalogue of an open source, hence the earlier source_open test.
    if (inst->file.info.system_stream_type != SYSTEM_STREAM_TS) {
        report_error(inst, "Not yet implemented");
        return 1;
    }
    return build_index(inst, parse_video);
}

// Failures return 0, so a caller can't tell them from an empty index by the result alone.
extern "C" MPGDMUX_API int32_t mpegDemuxGetIndexCount(mpgdmux_instance* inst, int32_t program, int32_t stream) {
    if (!inst) return 0;
    if (!inst->source_open) {
        report_error(inst, "A file is not open");
        return 0;
    }
    if (!stream_in_range(inst, program, stream)) return 0;
    return int32_t(stream_at(inst, program, stream).index.count);
}

extern "C" MPGDMUX_API int32_t mpegDemuxGetIndexEntry(mpgdmux_instance* inst, int32_t program, int32_t stream,
                                                      index_entry* entry, uint32_t entry_number) {
    if (!inst) return 1;
    if (!inst->source_open) {
        report_error(inst, "A file is not open");
        return 1;
    }
    if (!entry) {
        report_error(inst, "Invalid parameter");
        return 1;
    }
    if (!stream_in_range(inst, program, stream)) return 1;
    const stream_index_part& index = stream_at(inst, program, stream).index;
    // Tested before the entry number, so an absent index gets its own message instead of a range
    // error.
    if (!index.head) {
        report_error(inst, "No index has been created");
        return 1;
    }
    // The count test short-circuits the read: with 5 entries, number 5 is rejected without calling
    // read_index_entry. A failed read gives the same message.
    if (entry_number >= index.count || !read_index_entry(index, entry_number, entry)) {
        report_error(inst, "Invalid index number, range is 0 .. %u", index.count);
        return 1;
    }
    return 0;
}

// Does not require an open source, and a null instance also returns 0.
extern "C" MPGDMUX_API int32_t mpegDemuxFreeIndex(mpgdmux_instance* inst) {
    if (!inst) return 0;
    release_index(inst);
    return 0;
}

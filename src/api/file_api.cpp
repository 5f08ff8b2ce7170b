// File-mode exports: open, close and the catalogue getters. Each checks its
// arguments in a fixed order and reports the first failing check.
#include <cstring>

#include "api/open_source.h"
#include "core/resources.h"
#include "streammode/stream_mode.h"

namespace {

constexpr size_t FILE_INFO_BYTES = 108;
constexpr size_t PROGRAM_INFO_BYTES = 90;
constexpr size_t STREAM_INFO_BYTES = 86;

// Length of a 0-terminated name, stopping once it is known to be too long.
template <typename Char>
int32_t bounded_length(const Char* name) {
    int32_t n = 0;
    while (name[n] && n <= MAX_NAME_CHARS) ++n;
    return n;
}

// Checks the name the host gives and keeps it for the open. A second open
// while one is open must leave the stored name alone.
template <typename Char>
bool take_source_name(mpgdmux_instance* inst, const Char* name, int32_t wide) {
    if (!name || !name[0]) {
        report_error(inst, "Invalid filename parameter");
        return false;
    }
    int32_t length = bounded_length(name);
    if (length > MAX_NAME_CHARS) {
        report_error(inst, "Unable to handle filename length");
        return false;
    }
    if (!inst->source_open) {
        std::memcpy(inst->source_name, name, (size_t(length) + 1) * sizeof(Char));
        inst->wide_name = wide;
    }
    return true;
}

// The common head of the three getters: streaming mode, the record, the open source.
bool getter_allowed(mpgdmux_instance* inst, const void* info, const char* null_message) {
    if (inst->streaming_mode) {
        report_error(inst, "Not allowed in streaming mode");
        return false;
    }
    if (!info) {
        report_error(inst, null_message);
        return false;
    }
    if (!inst->source_open) {
        report_error(inst, "A file is not open");
        return false;
    }
    return true;
}

bool program_in_range(mpgdmux_instance* inst, int32_t program) {
    int32_t count = inst->file.info.num_programs;
    if (program < 0 || program >= count) {
        report_error(inst, "Invalid program number %d, range is 0 .. %d", program, count);
        return false;
    }
    return true;
}

}  // namespace

// The public heads must be the bytes the getters copy.
static_assert(sizeof(file_info_struct) == FILE_INFO_BYTES);
static_assert(sizeof(void*) != 4 || sizeof(program_info_struct) == PROGRAM_INFO_BYTES);
static_assert(sizeof(void*) != 4 || sizeof(stream_info_struct) == STREAM_INFO_BYTES);

extern "C" MPGDMUX_API int32_t mpegDemuxOpen(mpgdmux_instance* inst, int32_t, const char* name) {
    if (!inst) return 1;
    if (inst->streaming_mode) {
        report_error(inst, "Not allowed in streaming mode");
        return 1;
    }
    if (!inst->settings.split_source && !take_source_name(inst, name, 0)) return 1;
    return open_source(inst);
}

extern "C" MPGDMUX_API int32_t mpegDemuxOpenW(mpgdmux_instance* inst, int32_t, const uint16_t* name) {
    if (!inst) return 1;
    if (inst->streaming_mode) {
        report_error(inst, "Not allowed in streaming mode");
        return 1;
    }
    if (!take_source_name(inst, name, 1)) return 1;
    return open_source(inst);
}

extern "C" MPGDMUX_API void mpegDemuxClose(mpgdmux_instance* inst) {
    if (!inst) return;
    if (inst->streaming_mode) {
        stream_mode_done(inst, 0);
        return;
    }
    release_source(inst);
    inst->source_open = 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxGetFileInfo(mpgdmux_instance* inst, file_info_struct* info) {
    if (!inst) return 1;
    if (!getter_allowed(inst, info, "Invalid file_info_struct paramater")) return 1;
    std::memcpy(info, &inst->file.info, FILE_INFO_BYTES);
    return 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxGetProgramInfo(mpgdmux_instance* inst, program_info_struct* info,
                                                       int32_t program) {
    if (!inst) return 1;
    if (!getter_allowed(inst, info, "Invalid program_info_struct paramater")) return 1;
    if (!program_in_range(inst, program)) return 1;
    std::memcpy(info, &inst->programs[program].info, sizeof(program_info_struct));
    return 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxGetStreamInfo(mpgdmux_instance* inst, stream_info_struct* info,
                                                      int32_t program, int32_t stream) {
    if (!inst) return 1;
    if (!getter_allowed(inst, info, "Invalid stream_info_struct paramater")) return 1;
    if (!program_in_range(inst, program)) return 1;
    int32_t count = inst->programs[program].info.num_streams;
    if (stream < 0 || stream >= count) {
        report_error(inst, "Invalid stream number %d, range is 0 .. %d", stream, count);
        return 1;
    }
    std::memcpy(info, &inst->programs[program].streams[stream].info, sizeof(stream_info_struct));
    return 0;
}

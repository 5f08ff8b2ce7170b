#include "demux/select_routines.h"

#include "core/resources.h"

// Placeholder until the demux routines land: accepts the known kinds without
// installing a routine.
int32_t select_routines(mpgdmux_instance* inst) {
    int32_t kind = inst->file.info.system_stream_type;
    if (kind < SYSTEM_STREAM_ES || kind > SYSTEM_STREAM_PVA) {
        report_error(inst, "Unknown stream type");
        return 1;
    }
    return 0;
}

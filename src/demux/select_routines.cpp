/*
 * The container kind in file.info picks one demux function, and streaming_mode picks the stream or
 * the file version of the four readers. Both choices are stored as function pointers in the
 * instance, so file.info and streaming_mode must be set before the call.
 */
#include "demux/select_routines.h"

#include "core/resources.h"
#include "demux/byte_readers.h"
#include "demux/demux_es.h"
#include "demux/demux_ps.h"
#include "demux/demux_pva.h"
#include "demux/demux_ts.h"

int32_t select_routines(mpgdmux_instance* inst) {
    switch (inst->file.info.system_stream_type) {
        case SYSTEM_STREAM_ES:
            inst->demux_routine = (inst->file.info.es_flags & ES_FLAG_PREFIXED_AC3) ? demux_prefixed_ac3 : demux_es;
            break;
        case SYSTEM_STREAM_MPEG1: inst->demux_routine = demux_mpeg1; break;
        case SYSTEM_STREAM_PS: inst->demux_routine = demux_program_stream; break;
        case SYSTEM_STREAM_TS: inst->demux_routine = demux_transport_stream; break;
        case SYSTEM_STREAM_PVA: inst->demux_routine = demux_pva; break;
        // Leaves before the reader slots are assigned: after a result of 1, demux_routine and the
        // readers hold what they held before.
        default: report_error(inst, "Unknown stream type"); return 1;
    }
    if (inst->streaming_mode) {
        inst->next_byte = stream_next_byte;
        inst->next_u16 = stream_next_u16;
        inst->next_u32 = stream_next_u32;
        inst->skip_bytes = stream_skip_bytes;
    } else {
        inst->next_byte = file_next_byte;
        inst->next_u16 = file_next_u16;
        inst->next_u32 = file_next_u32;
        inst->skip_bytes = file_skip_bytes;
    }
    return 0;
}

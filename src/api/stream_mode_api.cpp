// Stream mode exports.
#include "core/resources.h"
#include "streammode/stream_mode.h"

// A null instance fails without a message, as there is no error callback to report through.
extern "C" MPGDMUX_API int32_t mpegDemuxStreamModeInit(mpgdmux_instance* inst, const mpgdmux_sm_init_settings* s) {
    if (!inst) return 1;
    return stream_mode_init(inst, s);
}

extern "C" MPGDMUX_API int32_t mpegDemuxStreamModeAddStream(mpgdmux_instance* inst,
                                                            const mpgdmux_sm_stream_settings* s) {
    if (!inst) return 1;
    return stream_mode_add_stream(inst, s);
}

// The discard argument matters in stream mode alone; the file-mode path ignores it and returns 0.
// mpegDemuxFree ends stream mode with discard set to 1.
extern "C" MPGDMUX_API int32_t mpegDemuxStreamModeDone(mpgdmux_instance* inst, int32_t discard) {
    if (!inst) return 1;
    // Outside stream mode the call ends file mode instead.
    if (!inst->streaming_mode) {
        mpegDemuxClose(inst);
        return 0;
    }
    return stream_mode_done(inst, discard);
}

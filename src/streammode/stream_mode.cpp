#include "streammode/stream_mode.h"

// Not built yet.
int32_t stream_mode_init(mpgdmux_instance*, const mpgdmux_sm_init_settings*) { return 1; }
int32_t stream_mode_add_stream(mpgdmux_instance*, const mpgdmux_sm_stream_settings*) { return 1; }
int32_t stream_mode_done(mpgdmux_instance* inst, int32_t) {
    inst->streaming_mode = 0;
    return 0;
}

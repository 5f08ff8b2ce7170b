// File-mode exports: open, close and the catalogue getters.
#include "core/resources.h"

// Not built yet.
extern "C" MPGDMUX_API int32_t mpegDemuxOpen(mpgdmux_instance*, int32_t, const char*) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxOpenW(mpgdmux_instance*, int32_t, const uint16_t*) { return 1; }
extern "C" MPGDMUX_API void mpegDemuxClose(mpgdmux_instance*) {}
extern "C" MPGDMUX_API int32_t mpegDemuxGetFileInfo(mpgdmux_instance*, file_info_struct*) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxGetProgramInfo(mpgdmux_instance*, program_info_struct*, int32_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxGetStreamInfo(mpgdmux_instance*, stream_info_struct*, int32_t, int32_t) {
    return 1;
}

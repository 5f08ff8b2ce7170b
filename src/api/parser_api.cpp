// Parser exports.
#include "core/resources.h"

// Not built yet.
extern "C" MPGDMUX_API int32_t mpegDemuxNewParser(mpgdmux_instance*, const mpgdmux_parser_settings*) { return 0; }
extern "C" MPGDMUX_API void mpegDemuxFreeParser(mpgdmux_instance*, int32_t) {}
extern "C" MPGDMUX_API int32_t mpegDemuxAddStream(mpgdmux_instance*, int32_t, const mpgdmux_stream_settings*) {
    return 1;
}
extern "C" MPGDMUX_API int32_t mpegDemuxRemoveStream(mpgdmux_instance*, int32_t, const mpgdmux_stream_settings*) {
    return 1;
}
extern "C" MPGDMUX_API int32_t mpegDemuxSeek(mpgdmux_instance*, int32_t, int64_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxPush(mpgdmux_instance*, int32_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxSleepParser(mpgdmux_instance*, int32_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxWakeParser(mpgdmux_instance*, int32_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxUpdateFilesize(mpgdmux_instance*, int32_t, int64_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxSetFirstSplitRead(mpgdmux_instance*, int32_t, void*) { return 1; }

// Transport stream index exports.
#include "core/resources.h"
#include "index/index_store.h"

// Not built yet (the build and the queries come with the index).
extern "C" MPGDMUX_API int32_t mpegDemuxCreateIndex(mpgdmux_instance*, int32_t) { return 1; }
extern "C" MPGDMUX_API int32_t mpegDemuxGetIndexCount(mpgdmux_instance*, int32_t, int32_t) { return 0; }
extern "C" MPGDMUX_API int32_t mpegDemuxGetIndexEntry(mpgdmux_instance*, int32_t, int32_t, index_entry*, uint32_t) {
    return 1;
}
extern "C" MPGDMUX_API int32_t mpegDemuxFreeIndex(mpgdmux_instance* inst) {
    if (!inst) return 0;
    release_index(inst);
    return 0;
}

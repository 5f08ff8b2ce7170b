#include "sources/dvd_title_set.h"

#include "core/resources.h"

// Not built yet: an IFO name fails the open with a clear message.
int32_t open_dvd_title_set(mpgdmux_instance* inst) {
    report_error(inst, "DVD-Video title sets are not supported yet");
    return 1;
}

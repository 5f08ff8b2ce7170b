#include "sources/mzl_list.h"

#include "core/resources.h"

// Not built yet: an MZL name fails the open with a clear message.
int32_t read_mzl_list(mpgdmux_instance* inst) {
    report_error(inst, "MZL lists are not supported yet");
    return 1;
}

int32_t measure_mzl_list(mpgdmux_instance*) { return 1; }

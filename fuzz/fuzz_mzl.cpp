// libFuzzer entry of the MZL target; the input's journey is fuzz::run_mzl in fuzz_targets.h.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_mzl(data, size, MPGDMUX_FUZZ_DVD_DIR, MPGDMUX_FUZZ_DATA_DIR);
    return 0;
}

// libFuzzer entry of the DVD-Video target; the input's journey is fuzz::run_dvd in fuzz_targets.h.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_dvd(data, size, MPGDMUX_FUZZ_DVD_DIR);
    return 0;
}

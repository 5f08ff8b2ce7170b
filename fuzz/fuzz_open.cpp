// libFuzzer entry of the open target; the input's journey is fuzz::run_open in fuzz_targets.h.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_open(data, size);
    return 0;
}

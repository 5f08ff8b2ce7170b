// libFuzzer entry of the index target; the input's journey is fuzz::run_index in fuzz_targets.h.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_index(data, size);
    return 0;
}

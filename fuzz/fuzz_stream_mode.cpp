// libFuzzer entry of the stream_mode target; the input's journey is fuzz::run_stream_mode in fuzz_targets.h.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_stream_mode(data, size);
    return 0;
}

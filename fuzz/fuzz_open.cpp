// Fuzz target: a whole file-mode source made of the input. Opened once through
// the split functions and once through the host file functions under a .VOB
// name (so DVD substreams are looked for), with a small read buffer so that
// refills cut every structure somewhere. Each open reads the catalogue, then a
// copy-delivery parser pushes every stream to the end, then a pull-delivery
// parser is drained by a consumer.
#include "fuzz_host.h"

namespace {

void run(const uint8_t* data, size_t size, bool split) {
    fuzz::host h;
    mpgdmux_settings s = split ? h.split_settings(data, size) : h.file_settings(data, size, "fuzz.VOB");
    mpgdmux_instance* inst = h.create(s);
    FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
    if (mpegDemuxOpen(inst, 0, "fuzz.VOB") == 0) {
        file_info_struct file;
        fuzz::read_catalogue(inst, &file);
        FUZZ_CHECK(file.file_size == int64_t(size), "file_size is not the source size");
        int32_t buffer = split ? 0 : 4096;
        fuzz::copy_pass(inst, file, buffer);
        fuzz::pull_pass(inst, file, buffer);
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    h.check_released();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    run(data, size, true);
    run(data, size, false);
    return 0;
}

// Fuzz target: the input is the IFO file of a DVD-Video title set, written as
// VTS_01_0.IFO beside a small real VOB set (video_ts.vob, vts_01_0.vob,
// vts_01_1.vob), opened as a title set and pushed to the end in copy and in
// pull delivery. The last three input bytes choose the menu, title and angle
// settings (they lie in the IFO's padding in most images).
#include "fuzz_files.h"

#ifndef MPGDMUX_FUZZ_DVD_DIR
#error "MPGDMUX_FUZZ_DVD_DIR must name the folder of the fuzz VOB set"
#endif

namespace {

fuzz::scratch_folder& folder() {
    static fuzz::scratch_folder f;
    static bool filled = false;
    if (!filled) {
        for (const char* vob : {"video_ts.vob", "vts_01_0.vob", "vts_01_1.vob"})
            FUZZ_CHECK(f.copy_in(std::string(MPGDMUX_FUZZ_DVD_DIR) + "/" + vob, vob), "fuzz VOB set missing");
        filled = true;
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    fuzz::scratch_folder& f = folder();
    f.write("VTS_01_0.IFO", data, size);
    f.run_inside([&] {
        fuzz::host h;
        mpgdmux_settings s = h.plain_settings();
        s.dvd_menu = data[size - 1] & 1;
        s.dvd_title = 1 + data[size - 2] % 4;
        s.dvd_angle = 1 + data[size - 3] % 3;
        s.dvd_menu_language = (data[size - 1] >> 1) % 3;
        mpgdmux_instance* inst = h.create(s);
        FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
        if (mpegDemuxOpen(inst, 0, "VTS_01_0.IFO") == 0) {
            file_info_struct file;
            fuzz::read_catalogue(inst, &file);
            fuzz::copy_pass(inst, file, 0);
            fuzz::pull_pass(inst, file, 0);
        }
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        h.check_released();
    });
    return 0;
}

// Fuzz target: the input is an MZL list file, written as fuzz.mzl into a
// folder that holds small real recordings under short names (a.mpg, b.mpg from
// the DVD fuzz set, and c.mpg, d.ts, e.m2ts from the fixtures when present).
// The list is opened, its catalogue read, and every stream pushed to the end.
#include "fuzz_files.h"

#ifndef MPGDMUX_FUZZ_DVD_DIR
#error "MPGDMUX_FUZZ_DVD_DIR must name the folder of the fuzz VOB set"
#endif
#ifndef MPGDMUX_FUZZ_DATA_DIR
#error "MPGDMUX_FUZZ_DATA_DIR must name the fixture folder"
#endif

namespace {

fuzz::scratch_folder& folder() {
    static fuzz::scratch_folder f;
    static bool filled = false;
    if (!filled) {
        const std::string dvd = MPGDMUX_FUZZ_DVD_DIR, fixtures = MPGDMUX_FUZZ_DATA_DIR;
        FUZZ_CHECK(f.copy_in(dvd + "/vts_01_1.vob", "a.mpg"), "fuzz VOB set missing");
        FUZZ_CHECK(f.copy_in(dvd + "/video_ts.vob", "b.mpg"), "fuzz VOB set missing");
        f.copy_in(fixtures + "/ps_mpeg1_ffmpeg.mpg", "c.mpg");
        f.copy_in(fixtures + "/ts_two_programs.ts", "d.ts");
        f.copy_in(fixtures + "/ts_m2ts_h264_ac3.m2ts", "e.m2ts");
        filled = true;
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1024) return 0;  // a few names; longer lists only repeat the work
    fuzz::scratch_folder& f = folder();
    f.write("fuzz.mzl", data, size);
    f.run_inside([&] {
        fuzz::host h;
        mpgdmux_settings s = h.plain_settings();
        mpgdmux_instance* inst = h.create(s);
        FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
        if (mpegDemuxOpen(inst, 0, "fuzz.mzl") == 0) {
            file_info_struct file;
            fuzz::read_catalogue(inst, &file);
            fuzz::copy_pass(inst, file, 0);
        }
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        h.check_released();
    });
    return 0;
}

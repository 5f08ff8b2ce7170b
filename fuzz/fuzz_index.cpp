// Fuzz target: the input opened as a source and, when it probes as a transport
// stream, indexed with picture classification, then without it on top of the
// first series; every entry is read back and checked against the source.
#include "fuzz_host.h"

namespace {

void read_index(mpgdmux_instance* inst, const file_info_struct& file) {
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        FUZZ_CHECK(mpegDemuxGetProgramInfo(inst, &program, p) == 0, "program info failed in range");
        for (int32_t s = 0; s < program.num_streams; ++s) {
            int32_t count = mpegDemuxGetIndexCount(inst, p, s);
            FUZZ_CHECK(count >= 0, "negative index count");
            for (int32_t i = 0; i < count; ++i) {
                index_entry e;
                FUZZ_CHECK(mpegDemuxGetIndexEntry(inst, p, s, &e, uint32_t(i)) == 0, "index entry below the count refused");
                FUZZ_CHECK(e.packet_pos >= 0 && e.packet_pos < file.file_size, "index entry outside the source");
                FUZZ_CHECK(e.pts >= -1 && e.dts >= -1, "index time stamp below -1");
                FUZZ_CHECK((e.picture_flags & ~(INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA)) == 0,
                           "unknown index picture flags");
            }
            index_entry past;
            FUZZ_CHECK(mpegDemuxGetIndexEntry(inst, p, s, &past, uint32_t(count)) == 1, "index entry at the count accepted");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::host h;
    mpgdmux_settings s = h.split_settings(data, size);
    mpgdmux_instance* inst = h.create(s);
    FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
    if (mpegDemuxOpen(inst, 0, nullptr) == 0) {
        file_info_struct file;
        fuzz::read_catalogue(inst, &file);
        if (file.system_stream_type == SYSTEM_STREAM_TS) {
            int32_t r = mpegDemuxCreateIndex(inst, 1);
            FUZZ_CHECK(r == 0 || r == 1, "mpegDemuxCreateIndex result out of range");
            read_index(inst, file);
            h.last_progress = 0;
            r = mpegDemuxCreateIndex(inst, 0);
            FUZZ_CHECK(r == 0 || r == 1, "mpegDemuxCreateIndex result out of range");
            read_index(inst, file);
            mpegDemuxFreeIndex(inst);
        }
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    h.check_released();
    return 0;
}

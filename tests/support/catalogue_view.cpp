/*
 * Turns an open demuxer instance into plain values that tests can compare. Both open functions
 * build their own host and hand it to one shared routine, which creates the instance, opens the
 * source, copies the catalogue, then closes and frees before it looks for leaked blocks.
 */
#include "support/catalogue_view.h"

#include <gtest/gtest.h>

#include <cstdio>

catalogue_view read_catalogue(mpgdmux_instance* inst) {
    catalogue_view v;
    v.result = 0;
    if (mpegDemuxGetFileInfo(inst, &v.file) != 0) {
        v.result = 1;
        return v;
    }
    for (int32_t p = 0; p < v.file.num_programs; ++p) {
        program_view pv;
        // EXPECT rather than ASSERT, since ASSERT needs a void function; a failed call is recorded
        // and the loop goes on.
        EXPECT_EQ(mpegDemuxGetProgramInfo(inst, &pv.info, p), 0);
        // Copied so that the bytes outlive the instance, which open_with frees before returning; a
        // null pointer leaves the vector empty.
        if (pv.info.descriptors) pv.descriptors.assign(pv.info.descriptors, pv.info.descriptors + pv.info.descriptor_length);
        for (int32_t s = 0; s < pv.info.num_streams; ++s) {
            stream_view sv;
            EXPECT_EQ(mpegDemuxGetStreamInfo(inst, &sv.info, p, s), 0);
            if (sv.info.descriptors)
                sv.descriptors.assign(sv.info.descriptors, sv.info.descriptors + sv.info.descriptor_length);
            pv.streams.push_back(sv);
        }
        v.programs.push_back(pv);
    }
    return v;
}

namespace {

catalogue_view open_with(test_host& host, mpgdmux_settings settings, const std::string& name,
                         const open_options& options) {
    settings.probe_size_mib = options.probe_size_mib;
    settings.stream_search_mode = options.stream_search_mode;
    mpgdmux_instance* inst = host.create(settings);
    catalogue_view v;
    if (!inst) {
        ADD_FAILURE() << "no instance";
        return v;
    }
    int32_t result = mpegDemuxOpen(inst, 0, name.c_str());
    if (result == 0) v = read_catalogue(inst);
    // A failed open leaves the programs empty, but close, free and the leak check still run.
    v.result = result;
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    v.errors = host.error_texts();
    v.furthest_read = host.furthest_read;
    EXPECT_EQ(host.live_blocks(), 0u) << "blocks left allocated after close";
    return v;
}

}  // namespace

catalogue_view open_bytes(const bytes& data, const open_options& options) {
    test_host host;
    // The key must equal the name passed to open; 4096 bytes of data give host_files(4096).
    host.files[options.name] = data;
    return open_with(host, host.host_files(int64_t(data.size())), options.name, options);
}

catalogue_view open_path(const std::string& path, const open_options& options) {
    test_host host;
    return open_with(host, host.system_files(), path, options);
}

std::string describe(const stream_info_struct& s) {
    char text[160];
    // Ids print as at least two hex digits, so 5 becomes 0x05; snprintf would cut text beyond 159
    // characters.
    std::snprintf(text, sizeof text, "type %d kind %d pid %d id 0x%02X sub 0x%02X desc %d pes_sc %d ts_sc %d",
                  s.stream_type, s.stream_kind, s.pid, s.stream_id, s.substream_id, s.descriptor_length,
                  s.pes_scrambling_control, s.ts_scrambling_control);
    return text;
}

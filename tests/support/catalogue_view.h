// Opening a source through the public API and reading its whole catalogue
// back, so that tests compare what a host would see.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "support/test_host.h"

struct stream_view {
    stream_info_struct info;
    bytes descriptors;
};

struct program_view {
    program_info_struct info;
    bytes descriptors;
    std::vector<stream_view> streams;
};

struct catalogue_view {
    int32_t result = 1;  // of mpegDemuxOpen
    file_info_struct file{};
    std::vector<program_view> programs;
    std::vector<std::string> errors;  // formatted messages, in order
    int64_t furthest_read = 0;        // end offset of the furthest bytes read from the source

    const stream_info_struct& stream(size_t program, size_t index) const {
        return programs.at(program).streams.at(index).info;
    }
};

// Reads the catalogue of an instance with an open source.
catalogue_view read_catalogue(mpgdmux_instance* inst);

struct open_options {
    std::string name = "source.bin";
    int32_t probe_size_mib = 0;
    int32_t stream_search_mode = 0;
};

// Opens data as an in-memory host file, reads the catalogue, closes and
// frees the instance, and checks that nothing stayed allocated (gtest
// failure otherwise).
catalogue_view open_bytes(const bytes& data, const open_options& options = {});
// The same for a file on disk, through the system file functions.
catalogue_view open_path(const std::string& path, const open_options& options = {});

// A compact one-line text of a stream record's main fields, for table tests.
std::string describe(const stream_info_struct& s);

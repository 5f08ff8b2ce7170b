// Streams that the library's probe does not show: in a program stream without
// a stream map, those whose first PES packet lies after the probe window; in
// a transport stream, those that a later PMT version brings in. The library
// keeps its catalogue; the command finds them from the warnings of a pass
// over the file and reads them in a second pass of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis_warnings.h"
#include "cli_host.h"
#include "mpgdmux.h"

// The probe window the library uses with these settings, in MiB.
int32_t probe_window_mib(const mpgdmux_settings& settings);

// The smallest window that reaches byte `end`, within the file and the
// library's limit of 2047 MiB.
int32_t window_reaching(int64_t end, int64_t file_size);

// Whether streams of this source may begin after the probe window: a program
// stream (or MPEG-1 system stream) without a stream map, opened with the
// default window, that is larger than it. A window the user chose is kept.
bool may_begin_late(mpgdmux_instance* inst, const file_info_struct& file, const mpgdmux_settings& settings);

// What identifies a stream across two catalogues of one source.
struct stream_key {
    int32_t pid;
    int32_t stream_id;
    int32_t substream_id;
    bool operator==(const stream_key&) const = default;
};
std::vector<stream_key> catalogue_keys(mpgdmux_instance* inst, const file_info_struct& file);
// The streams of `after` that `before` does not have.
size_t count_new(const std::vector<stream_key>& before, const std::vector<stream_key>& after);

// "2 streams begin after the first 2 MiB: found by reading the whole file".
std::string late_note(size_t count, int32_t window_mib, const char* how);

// A PMT version the library reported, with the PIDs it lists (those the
// catalogue lacks, once changes_with_new_pids has chosen it).
struct pmt_change {
    int32_t program = 0;  // program_number
    int32_t version = 0;
    int64_t position = 0;  // the packet that starts the new section
    std::vector<int32_t> new_pids;  // in the order of the PMT
};

// What the warnings of a pass say about streams the catalogue does not have.
struct late_signs {
    int64_t stream_count = 0;  // program stream ids first seen after the window
    int64_t last_stream_at = -1;  // the first PES packet of the last of them
    std::vector<pmt_change> changes;  // every PMT version reported
    void add(const char* line);
    static void take(void* context, const char* line);  // the cli_host warning callback
    // The PMT versions that bring PIDs not in the catalogue (nor in an earlier
    // such version), in file order.
    std::vector<pmt_change> changes_with_new_pids(mpgdmux_instance* inst, const file_info_struct& file) const;
};

// The part of a file from `offset` on, read through the library's host file
// functions as a source of its own (its positions count from offset).
struct file_part {
    int64_t offset = 0;
    int fd = -1;
};
// Settings that open name's part from part->offset on (file_size bytes in all).
void attach_file_part(mpgdmux_settings* settings, file_part* part, int64_t file_size);

// Reads the whole source with one parser that takes one stream to a null
// sink, so that the library's warnings about the source (its PMT versions)
// come while the catalogue is listed; false when there is no stream or the
// read failed. The bar, when given, shows how far it is.
bool read_whole_source(mpgdmux_instance* inst, const file_info_struct& file, progress_bar* bar);

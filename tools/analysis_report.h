// What mpgdmux analyze found in a source, and its three forms: text, JSON
// and a self-contained HTML page with SVG charts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis_stream.h"
#include "analysis_warnings.h"
#include "mpgdmux.h"

// The library's lines kept for the report; more are counted only.
constexpr size_t MAX_WARNING_LINES = 1000;
// PSI versions kept with their lists, and places marked on the time line.
constexpr size_t MAX_PSI_CHANGES = 1000;
constexpr size_t MAX_MARKERS = 2000;

struct psi_change {
    int64_t position = -1;
    bool pat = false;
    int32_t program_number = -1;  // PMT: the program; PAT: -1
    int32_t version = -1;
    std::vector<psi_item> items;  // PMT: (pid, stream_type); PAT: (program_number, PMT PID)
};

struct warning_line {
    int64_t position = -1;
    std::string text;
};

// A place in the file worth a mark on the time line.
struct marker {
    enum class type { gap, jump, psi, sync } of;
    int64_t position;
    int32_t stream;  // index into streams, -1 for the whole file
};

struct analysis_report {
    std::string name;
    file_info_struct file{};
    std::vector<stream_analysis> streams;
    bool indexed = false;  // the index was built (transport streams)
    std::vector<psi_change> psi_changes;
    int64_t psi_changes_not_kept = 0;
    std::vector<warning_line> warnings;
    int64_t warnings_not_kept = 0;
    std::vector<marker> markers;
    int64_t markers_not_kept = 0;
    warning_counts counts;

    // The library's warning line, read and kept within the bounds.
    void add_warning(const char* line);
    // Continuity gap counts from the warnings, onto the streams of each PID.
    void settle_counts();
    void add_marker(marker::type of, int64_t position, int32_t stream);
    // The longest stream's duration.
    double duration_seconds() const;
    // The earliest time stamp of any stream, -1 when none.
    int64_t earliest_pts() const;
};

// The text and page forms' cells: seconds as "12.345" and kbit/s of bytes over
// seconds as "5000", both "-" when there is no duration.
std::string duration_text(double seconds);
std::string kbits_text(int64_t bytes, double seconds);

void write_analysis_text(FILE* out, const analysis_report& r);
void write_analysis_json(FILE* out, const analysis_report& r);
// The report page; false when it could not be written (errno set).
bool write_analysis_html(const char* path, const analysis_report& r);

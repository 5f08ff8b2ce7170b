/*
 * Folds the library's warning lines into the report within fixed bounds and works out figures over
 * all streams. add_warning parses a line, counts it, keeps its text if there is room, and turns
 * some kinds into markers and PSI changes. It matches gaps against file and streams, so both must
 * be filled first. settle_counts copies the gap counts onto the streams and belongs after the last
 * warning.
 */
#include "analysis_report.h"

#include <algorithm>

void analysis_report::add_marker(marker::type of, int64_t position, int32_t stream) {
    if (markers.size() >= MAX_MARKERS) {
        ++markers_not_kept;
        return;
    }
    markers.push_back({of, position, stream});
}

void analysis_report::add_warning(const char* line) {
    const parsed_warning w = parse_warning(line);
    counts.add(w);
    if (warnings.size() < MAX_WARNING_LINES)
        warnings.push_back({w.position, line});
    else
        ++warnings_not_kept;
    switch (w.kind) {
        case warning_kind::continuity_gap:
            if (w.total < 0 && !w.not_shown) {
                // There is no break after a match: several streams may share a PID, and each gets
                // its own mark and first_gap.
                for (size_t i = 0; i < streams.size(); ++i) {
                    stream_analysis& s = streams[i];
                    if (s.info.pid != w.subject.id || file.system_stream_type != SYSTEM_STREAM_TS) continue;
                    if (s.first_gap < 0) s.first_gap = w.position;
                    add_marker(marker::type::gap, w.position, int32_t(i));
                }
            }
            break;
        case warning_kind::sync_lost:
            add_marker(marker::type::sync, w.position, -1);
            break;
        case warning_kind::pmt_version:
        case warning_kind::pat_version:
            if (w.total >= 0 || w.not_shown) break;
            add_marker(marker::type::psi, w.position, -1);
            // The mark is added before this check, so a change beyond the list's limit can still
            // appear on the time line.
            if (psi_changes.size() >= MAX_PSI_CHANGES) {
                ++psi_changes_not_kept;
                break;
            }
            psi_changes.push_back({w.position, w.kind == warning_kind::pat_version,
                                   w.kind == warning_kind::pmt_version ? w.subject.id : -1, w.version, w.items});
            break;
        default: break;
    }
}

// Assigns instead of adding, so a second call does no harm. Streams sharing a PID each get its
// full count.
void analysis_report::settle_counts() {
    if (file.system_stream_type != SYSTEM_STREAM_TS) return;
    for (stream_analysis& s : streams) {
        warning_subject pid;
        pid.of = warning_subject::type::pid;
        pid.id = s.info.pid;
        s.continuity_gaps = counts.count(warning_kind::continuity_gap, pid);
    }
}

double analysis_report::duration_seconds() const {
    double longest = 0.0;
    for (const stream_analysis& s : streams) longest = std::max(longest, s.duration_seconds());
    return longest;
}

int64_t analysis_report::earliest_pts() const {
    int64_t earliest = -1;
    for (const stream_analysis& s : streams)
        if (s.lowest_pts >= 0 && (earliest < 0 || s.lowest_pts < earliest)) earliest = s.lowest_pts;
    return earliest;
}

std::string duration_text(double seconds) {
    if (seconds <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string kbits_text(int64_t bytes, double seconds) {
    if (seconds <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", double(bytes) * 8.0 / seconds / 1000.0);
    return text;
}

// analyze --json: the keys are documented in docs/cli.md and checked against
// docs/cli-schema.json.
#include <cinttypes>
#include <cstdlib>
#include <string>

#include "analysis_report.h"
#include "names_table.h"
#include "cli_common.h"

namespace {

// Zero is written as null because duration_seconds gives 0.0 for a stream without time stamps, so
// a reader does not take an unknown length for a measured one.
void json_seconds(FILE* out, double seconds) {
    if (seconds > 0)
        std::fprintf(out, "%.6f", seconds);
    else
        std::fputs("null", out);
}

// Bits per second of bytes over seconds, null when there is no duration.
void json_bitrate(FILE* out, int64_t bytes, double seconds) {
    // Adding 0.5 makes the cast round to nearest: 1,000 bytes over 3 seconds are 2666.67 bits per
    // second, written as 2667.
    if (seconds > 0)
        std::fprintf(out, "%" PRId64, int64_t(double(bytes) * 8.0 / seconds + 0.5));
    else
        std::fputs("null", out);
}

// The file record as info prints it, with the duration and bitrate added.
void json_file(FILE* out, const analysis_report& r) {
    char* text = nullptr;
    size_t size = 0;
    FILE* m = open_memstream(&text, &size);
    if (m) {
        json_file_info(m, r.file);
        // open_memstream brings text and size up to date only on a flush or close, so the close
        // has to come before they are read. The buffer is the caller's to release, hence the free
        // after the copy.
        std::fclose(m);
    }
    std::string record = text ? std::string(text, size) : "{";
    std::free(text);
    // Reopens the finished object by dropping its last brace, so that {"a": 1} can go on as {"a":
    // 1, "duration_s": 2.000000 and so forth; the brace is written again at the end. This needs
    // the brace to be the very last character of the record.
    if (!record.empty() && record.back() == '}') record.pop_back();
    std::fputs(record.c_str(), out);
    const double duration = r.duration_seconds();
    std::fputs(", \"duration_s\": ", out);
    json_seconds(out, duration);
    std::fputs(", \"bitrate_bps\": ", out);
    json_bitrate(out, r.file.file_size, duration);
    std::fputs("}", out);
}

void json_stream(FILE* out, const analysis_report& r, const stream_analysis& s) {
    std::fprintf(out,
                 "{\"program\": %d, \"stream\": %d, \"pid\": %d, \"stream_id\": %d, \"substream_id\": %d, "
                 "\"stream_type\": %d, \"codec\": ",
                 s.program, s.stream, s.info.pid, s.info.stream_id, s.info.substream_id, s.info.stream_type);
    const char* codec = codec_name(s.info, r.file.system_stream_type, s.frame);
    if (codec)
        json_string(out, codec);
    else
        std::fputs("null", out);
    const double duration = s.duration_seconds();
    std::fprintf(out,
                 ",\n   \"records\": %" PRId64 ", \"bytes\": %" PRId64 ", \"pes_packets\": %" PRId64
                 ", \"first_pts\": %" PRId64 ", \"last_pts\": %" PRId64 ", \"duration_s\": ",
                 s.records, s.bytes, s.pes_packets, s.first_pts, s.last_pts);
    json_seconds(out, duration);
    std::fputs(", \"bitrate_bps\": ", out);
    json_bitrate(out, s.bytes, duration);
    std::fprintf(out, ", \"max_bitrate_bps\": %" PRId64 ",\n   \"continuity_gaps\": %" PRId64 ", \"pts_jumps\": %" PRId64,
                 s.max_bytes_per_second() * 8, s.continuity_gaps, s.pts_jumps);
    if (s.indexed) {
        std::fprintf(out, ", \"pictures\": {\"I\": %" PRId64 ", \"P\": %" PRId64 ", \"B\": %" PRId64 "}, \"gop_mean\": ",
                     s.pictures[1], s.pictures[2], s.pictures[3]);
        if (s.gops)
            std::fprintf(out, "%.3f, \"gop_max\": %" PRId64, s.gop_mean(), s.gop_max);
        else
            std::fputs("null, \"gop_max\": null", out);
    }
    std::fputs("}", out);
}

void json_psi_change(FILE* out, const psi_change& c) {
    std::fprintf(out, "{\"position\": %" PRId64 ", \"table\": \"%s\", \"program_number\": %d, \"version\": %d, ",
                 c.position, c.pat ? "PAT" : "PMT", c.program_number, c.version);
    // A PMT record has only "streams"; a PAT record has "programs" and an empty "streams", so that
    // key can be read from either.
    std::fputs(c.pat ? "\"programs\": [" : "\"streams\": [", out);
    // Both formats take a string and two integers in the same order, so one argument list serves
    // either table.
    for (size_t i = 0; i < c.items.size(); ++i)
        std::fprintf(out, c.pat ? "%s{\"program_number\": %d, \"pid\": %d}" : "%s{\"pid\": %d, \"stream_type\": %d}",
                     i ? ", " : "", c.items[i].first, c.items[i].second);
    std::fputs(c.pat ? "], \"streams\": []}" : "]}", out);
}

}  // namespace

void write_analysis_json(FILE* out, const analysis_report& r) {
    std::fputs("{\"name\": ", out);
    json_string(out, r.name.c_str());
    std::fputs(",\n \"file\": ", out);
    json_file(out, r);
    std::fputs(",\n \"streams\": [", out);
    // Each separator is written before its element, which leaves no trailing comma and keeps an
    // empty array valid.
    for (size_t i = 0; i < r.streams.size(); ++i) {
        std::fputs(i ? ",\n  " : "\n  ", out);
        json_stream(out, r, r.streams[i]);
    }
    std::fputs("],\n \"psi_changes\": [", out);
    for (size_t i = 0; i < r.psi_changes.size(); ++i) {
        std::fputs(i ? ",\n  " : "\n  ", out);
        json_psi_change(out, r.psi_changes[i]);
    }
    std::fputs("],\n \"warnings\": [", out);
    for (size_t i = 0; i < r.warnings.size(); ++i) {
        std::fprintf(out, "%s{\"position\": %" PRId64 ", \"message\": ", i ? ",\n  " : "\n  ", r.warnings[i].position);
        json_string(out, r.warnings[i].text.c_str());
        std::fputs("}", out);
    }
    // Dropped warnings become one more array entry, with position -1 because it belongs to no
    // single place in the file.
    if (r.warnings_not_kept) {
        std::fprintf(out, "%s{\"position\": -1, \"message\": \"%" PRId64 " further warnings not shown\"}",
                     r.warnings.empty() ? "\n  " : ",\n  ", r.warnings_not_kept);
    }
    std::fputs("]}\n", out);
}

// analyze without --json: the file, a table of its streams, the pictures of
// its video, then what went wrong in it.
#include <cinttypes>
#include <string>

#include "analysis_report.h"
#include "cli_common.h"
#include "names_table.h"

namespace {

// The library's lines shown in the text form; --json has them all.
constexpr size_t TEXT_WARNING_LINES = 20;

}  // namespace

// Prints the file summary and the stream table in every case, then pictures, damage, PSI changes
// and warnings, each left out with its heading when there is nothing to show. The report is only
// read and formatted here: the figures come from its streams and from the counts of its parsed
// warnings.
void write_analysis_text(FILE* out, const analysis_report& r) {
    const double duration = r.duration_seconds();
    std::fprintf(out, "%s\n  %-12s %s, %s bytes\n  %-12s %s s, %s kbit/s\n", r.name.c_str(), "container",
                 container_name(r.file.system_stream_type), grouped(r.file.file_size).c_str(), "duration",
                 duration_text(duration).c_str(), kbits_text(r.file.file_size, duration).c_str());
    // The column widths here must match those of the row format in the loop below, or the headings
    // drift from their figures.
    std::fprintf(out, "\n  %-5s %-7s %-8s %-14s %8s %12s %8s %10s %9s %9s %5s %5s\n", "p/s", "pid", "type", "codec",
                 "records", "bytes", "pes", "duration", "kbit/s", "max kb/s", "gaps", "jumps");
    for (const stream_analysis& s : r.streams) {
        char id[16], pid[16], type[16];
        std::snprintf(id, sizeof id, "%d/%d", s.program, s.stream);
        // TS and PVA streams are shown by PID, others by stream_id in hex, with a substream_id
        // other than zero after a slash, as in bd/80.
        if (r.file.system_stream_type == SYSTEM_STREAM_TS || r.file.system_stream_type == SYSTEM_STREAM_PVA)
            std::snprintf(pid, sizeof pid, "0x%04x", unsigned(s.info.pid));
        else if (s.info.substream_id)
            std::snprintf(pid, sizeof pid, "%02x/%02x", s.info.stream_id, s.info.substream_id);
        else
            std::snprintf(pid, sizeof pid, "%02x", s.info.stream_id);
        std::snprintf(type, sizeof type, "0x%02x", unsigned(s.info.stream_type));
        const char* codec = codec_name(s.info, r.file.system_stream_type, s.frame);
        const double d = s.duration_seconds();
        // A null codec name prints as a dash. The largest second is already a count of bytes in
        // one second, so it is turned into a rate with a duration of 1.0.
        std::fprintf(out, "  %-5s %-7s %-8s %-14s %8" PRId64 " %12" PRId64 " %8" PRId64 " %10s %9s %9s %5" PRId64
                          " %5" PRId64 "\n",
                     id, pid, type, codec ? codec : "-", s.records, s.bytes, s.pes_packets, duration_text(d).c_str(),
                     kbits_text(s.bytes, d).c_str(), kbits_text(s.max_bytes_per_second(), 1.0).c_str(), s.continuity_gaps,
                     s.pts_jumps);
    }
    // Set by the first indexed stream, so that a single blank line parts this block from the
    // table.
    bool pictures = false;
    for (const stream_analysis& s : r.streams) {
        if (!s.indexed) continue;
        if (!pictures) std::fputc('\n', out);
        pictures = true;
        std::fprintf(out, "  stream %d/%d pictures: I %" PRId64 ", P %" PRId64 ", B %" PRId64, s.program, s.stream,
                     s.pictures[1], s.pictures[2], s.pictures[3]);
        if (s.gops) std::fprintf(out, "; GOP mean %.1f, max %" PRId64 " pictures", s.gop_mean(), s.gop_max);
        std::fputc('\n', out);
    }
    // Shared by the gap lines and the sync and cut lines further down, so that the damage heading
    // is printed once, by whichever comes first.
    bool heading = false;
    for (const stream_analysis& s : r.streams) {
        if (!s.continuity_gaps) continue;
        if (!heading) std::fputs("\ndamage\n", out);
        heading = true;
        std::fprintf(out, "  PID 0x%04x: %" PRId64 " continuity gap%s", unsigned(s.info.pid), s.continuity_gaps,
                     s.continuity_gaps == 1 ? "" : "s");
        if (s.first_gap >= 0) std::fprintf(out, ", first at byte %s", grouped(s.first_gap).c_str());
        std::fputc('\n', out);
    }
    // These three are summed over all subjects, while the gaps above are listed stream by stream.
    const int64_t sync = r.counts.count(warning_kind::sync_lost);
    const int64_t cut = r.counts.count(warning_kind::packet_cut), pes_cut = r.counts.count(warning_kind::pes_cut);
    if (sync || cut || pes_cut) {
        if (!heading) std::fputs("\ndamage\n", out);
        if (sync) std::fprintf(out, "  sync lost %" PRId64 " time%s\n", sync, sync == 1 ? "" : "s");
        // Both figures appear when either is above zero: one cut packet alone prints as 1 packet,
        // 0 PES packets.
        if (cut || pes_cut)
            std::fprintf(out, "  cut by the end of the source: %" PRId64 " packet%s, %" PRId64 " PES packet%s\n", cut,
                         cut == 1 ? "" : "s", pes_cut, pes_cut == 1 ? "" : "s");
    }
    if (!r.psi_changes.empty()) {
        std::fputs("\nPSI changes\n", out);
        for (const psi_change& c : r.psi_changes) {
            if (c.pat)
                std::fprintf(out, "  byte %s: PAT version %d:", grouped(c.position).c_str(), c.version);
            else
                std::fprintf(out, "  byte %s: program %d PMT version %d:", grouped(c.position).c_str(),
                             c.program_number, c.version);
            // Both formats take a string and two integers in the same order, so one argument list
            // serves PAT and PMT. The string is the comma before every item but the first.
            for (size_t i = 0; i < c.items.size(); ++i)
                std::fprintf(out, c.pat ? "%s program %d PID 0x%04x" : "%s PID 0x%04x type 0x%02x", i ? "," : "",
                             c.items[i].first, unsigned(c.items[i].second));
            std::fputs(c.items.empty() ? (c.pat ? " no programs\n" : " no streams\n") : "\n", out);
        }
    }
    // Lines that were counted but not kept belong to the total: 100 kept and 50 not kept give a
    // heading of 150, 20 lines printed and 130 more.
    const int64_t total = int64_t(r.warnings.size()) + r.warnings_not_kept;
    if (total) {
        std::fprintf(out, "\nwarnings (%" PRId64 ")\n", total);
        for (size_t i = 0; i < r.warnings.size() && i < TEXT_WARNING_LINES; ++i)
            std::fprintf(out, "  %s\n", r.warnings[i].text.c_str());
        if (total > int64_t(TEXT_WARNING_LINES))
            std::fprintf(out, "  ... %" PRId64 " more (--json lists them)\n", total - int64_t(TEXT_WARNING_LINES));
    }
}

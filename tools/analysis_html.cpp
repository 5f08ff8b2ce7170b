// analyze --html: one self-contained page (inline style, SVG and a few lines
// of script; nothing fetched) with the file and stream tables, the charts,
// the PSI versions and the library's warnings.
#include <cinttypes>
#include <string>

#include "analysis_charts.h"
#include "analysis_report.h"
#include "names_table.h"
#include "analysis_svg.h"

namespace {

// Passed to fprintf as an argument, not as the format, so the percent sign in max-width:100% is
// plain text. The class names must match those the tables write.
const char* const STYLE =
    "body{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}"
    "h1{font-size:20px;word-break:break-all}h2{font-size:16px;margin-top:28px}"
    "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #ddd;padding:3px 8px;text-align:right}"
    "th{background:#f4f4f4}td.l,th.l{text-align:left}.swatch{display:inline-block;width:10px;height:10px;"
    "margin-right:4px}svg.chart{border:1px solid #ddd;display:block;max-width:100%;height:auto}"
    "p.note{color:#666;font-size:12px}ul.warnings{font-family:monospace;font-size:12px}";

// After the page is parsed: the charts that have data are counted, and the
// count and where each chart lies are written into the page, so that a check
// (or a person) can see that it rendered.
const char* const SCRIPT =
    "(function(){var charts=document.querySelectorAll('svg.chart'),drawn=0,rects=[];"
    "charts.forEach(function(c){var d=c.querySelector('g.data');if(d&&d.childElementCount>0)drawn++;"
    "var b=c.getBoundingClientRect();rects.push([c.id,b.left+scrollX,b.top+scrollY,b.width,b.height]"
    ".map(function(v){return typeof v=='number'?v.toFixed(1):v;}).join(','));});"
    "var s=document.getElementById('render-status');"
    "s.textContent='made by mpgdmux analyze; '+drawn+' of '+charts.length+' charts drawn';"
    "s.setAttribute('data-charts',charts.length);s.setAttribute('data-drawn',drawn);"
    "s.setAttribute('data-rects',rects.join(';'));"
    "s.setAttribute('data-height',Math.ceil(document.documentElement.scrollHeight));})();";

// The format must hold exactly one conversion, for a double. A result longer than 47 characters is
// cut short.
std::string number(double v, const char* format) {
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}


// The rate divides the size of the whole file, not the sum of the streams' bytes, by the longest
// stream's duration. Without a duration both cells show "-".
void file_table(FILE* out, const analysis_report& r) {
    const double d = r.duration_seconds();
    std::fprintf(out,
                 "<table class=\"file\"><tr><th class=\"l\">container</th><td class=\"l\">%s</td></tr>"
                 "<tr><th class=\"l\">size</th><td class=\"l\">%" PRId64 " bytes</td></tr>"
                 "<tr><th class=\"l\">programs</th><td class=\"l\">%d</td></tr>"
                 "<tr><th class=\"l\">duration</th><td class=\"l\">%s s</td></tr>"
                 "<tr><th class=\"l\">bitrate</th><td class=\"l\">%s kbit/s</td></tr></table>\n",
                 container_name(r.file.system_stream_type), r.file.file_size, r.file.num_programs, duration_text(d).c_str(),
                 kbits_text(r.file.file_size, d).c_str());
}

// Rows follow the order of r.streams and take the swatch from the same index as the charts, so a
// row can be matched to its line by colour. A stream without time stamps shows a negative first
// pts and "-" for duration and rate.
void stream_table(FILE* out, const analysis_report& r) {
    std::fputs("<table class=\"streams\"><tr><th class=\"l\">stream</th><th>PID</th><th>stream_id</th><th>type</th>"
               "<th class=\"l\">codec</th><th>records</th><th>bytes</th><th>PES packets</th><th>first pts</th>"
               "<th>duration s</th><th>kbit/s</th><th>max kbit/s</th><th>gaps</th><th>jumps</th>"
               "<th>I / P / B</th><th>GOP mean / max</th></tr>\n",
               out);
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const stream_analysis& s = r.streams[i];
        const double d = s.duration_seconds();
        const char* codec = codec_name(s.info, r.file.system_stream_type, s.frame);
        std::string pictures = "-", gop = "-";
        if (s.indexed) {
            pictures = std::to_string(s.pictures[1]) + " / " + std::to_string(s.pictures[2]) + " / " +
                       std::to_string(s.pictures[3]);
            if (s.gops) gop = number(s.gop_mean(), "%.1f") + " / " + std::to_string(s.gop_max);
        }
        // The arguments have to follow the order of the cells. The temporaries behind c_str() live
        // until this call ends. The peak is the bytes of one second, so a duration of 1.0 turns it
        // into kbit/s: 625,000 bytes give 5000.
        std::fprintf(out,
                     "<tr><td class=\"l\"><span class=\"swatch\" style=\"background:%s\"></span>%d/%d</td>"
                     "<td>0x%04x</td><td>0x%02x/0x%02x</td><td>0x%02x</td><td class=\"l\">%s</td><td>%" PRId64
                     "</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%s</td><td>%s</td>"
                     "<td>%s</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%s</td><td>%s</td></tr>\n",
                     stream_colour(i), s.program, s.stream, unsigned(s.info.pid), s.info.stream_id,
                     s.info.substream_id, unsigned(s.info.stream_type), codec ? html_escape(codec).c_str() : "-",
                     s.records, s.bytes, s.pes_packets, s.first_pts, duration_text(d).c_str(), kbits_text(s.bytes, d).c_str(),
                     kbits_text(s.max_bytes_per_second(), 1.0).c_str(), s.continuity_gaps, s.pts_jumps, pictures.c_str(),
                     gop.c_str());
    }
    std::fputs("</table>\n", out);
}

// Without changes nothing is written, not even the heading.
void psi_table(FILE* out, const analysis_report& r) {
    if (r.psi_changes.empty()) return;
    std::fputs("<h2>PSI changes</h2>\n<table><tr><th>byte</th><th class=\"l\">table</th><th>version</th>"
               "<th class=\"l\">lists</th></tr>\n",
               out);
    for (const psi_change& c : r.psi_changes) {
        std::string list;
        for (const psi_item& it : c.items) {
            char item[64];
            if (c.pat)
                std::snprintf(item, sizeof item, "program %d PID 0x%04x", it.first, unsigned(it.second));
            else
                std::snprintf(item, sizeof item, "PID 0x%04x type 0x%02x", unsigned(it.first), unsigned(it.second));
            // The separator goes before each item but the first, so the list needs no trimming.
            // Wrapping item in std::string is what lets + join the two, since char pointers cannot
            // be added.
            list += (list.empty() ? "" : ", ") + std::string(item);
        }
        std::string table = c.pat ? "PAT" : "PMT of program " + std::to_string(c.program_number);
        std::fprintf(out, "<tr><td>%" PRId64 "</td><td class=\"l\">%s</td><td>%d</td><td class=\"l\">%s</td></tr>\n",
                     c.position, table.c_str(), c.version, list.empty() ? "none" : list.c_str());
    }
    std::fputs("</table>\n", out);
}

// The heading counts kept and dropped warnings together: 1,000 kept and 250 over the limit read
// 1250, and the last list item says 250 more. The texts are escaped because a line may hold
// characters that HTML would take as markup.
void warning_list(FILE* out, const analysis_report& r) {
    if (r.warnings.empty()) return;
    std::fprintf(out, "<h2>Warnings of the library (%" PRId64 ")</h2>\n<ul class=\"warnings\">\n",
                 int64_t(r.warnings.size()) + r.warnings_not_kept);
    for (const warning_line& w : r.warnings) std::fprintf(out, "<li>%s</li>\n", html_escape(w.text).c_str());
    if (r.warnings_not_kept) std::fprintf(out, "<li>... %" PRId64 " more</li>\n", r.warnings_not_kept);
    std::fputs("</ul>\n", out);
}

}  // namespace

// Opening with "w" empties an existing file at once, so a later write failure leaves a partial
// page behind and the old one is gone.
bool write_analysis_html(const char* path, const analysis_report& r) {
    FILE* out = std::fopen(path, "w");
    if (!out) return false;
    // Escaped once here, as the name goes into both the title and the heading.
    const std::string name = html_escape(r.name);
    std::fprintf(out,
                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>mpgdmux analyze: %s</title>\n"
                 "<style>%s</style></head>\n<body>\n<h1>%s</h1>\n",
                 name.c_str(), STYLE, name.c_str());
    file_table(out, r);
    std::fputs("<h2>Streams</h2>\n", out);
    stream_table(out, r);
    std::fputs("<h2>Bitrate over presentation time</h2>\n", out);
    chart_bitrate(out, r);
    std::fputs("<p class=\"note\">Bytes per window of presentation time (1 s, or wider where a line would "
               "have more than 1,000 points), from each stream's first time stamp.</p>\n",
               out);
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const stream_analysis& s = r.streams[i];
        // chart_pictures relies on columns that only an indexed stream has.
        if (!s.indexed) continue;
        std::fprintf(out, "<h2>Pictures of stream %d/%d (PID 0x%04x)</h2>\n", s.program, s.stream,
                     unsigned(s.info.pid));
        chart_pictures(out, r, i);
        if (s.pictures_per_column > 1)
            std::fprintf(out, "<p class=\"note\">Each bar holds %" PRId64 " pictures: the largest of each type is drawn.</p>\n",
                         s.pictures_per_column);
    }
    std::fputs("<h2>Time line: presentation time against byte position</h2>\n", out);
    chart_timeline(out, r);
    if (r.markers_not_kept)
        std::fprintf(out, "<p class=\"note\">%" PRId64 " more marks not drawn.</p>\n", r.markers_not_kept);
    psi_table(out, r);
    warning_list(out, r);
    // The paragraph has to come after the charts and before the script, which runs as soon as it
    // is parsed and looks up both. The script replaces the paragraph's text with its count, so the
    // version written here stays visible only where scripts do not run.
    std::fprintf(out, "<p class=\"note\" id=\"render-status\">made by mpgdmux %s analyze</p>\n<script>%s</script>\n"
                      "</body></html>\n",
                 MPGDMUX_VERSION_STRING, SCRIPT);
    // ferror must be asked while the stream is still open. fclose stands first in the && so that
    // the file is closed even after a failed write, and its own result counts because buffered
    // output may fail only at this last flush.
    const bool failed = std::ferror(out) != 0;
    return std::fclose(out) == 0 && !failed;
}

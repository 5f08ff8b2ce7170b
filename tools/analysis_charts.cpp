/*
 * Turns a filled analysis_report into SVG text, written straight to the caller's FILE. Each chart
 * first scans its data for the largest values, because svg_chart takes both axis maxima when it is
 * constructed, then writes the legend and the shapes. The shapes go into a group of class "data",
 * which the page's script inspects to count a chart as drawn. A stream's colour comes from its
 * index in r.streams throughout, so lines and legends agree.
 */
#include "analysis_charts.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "analysis_svg.h"

namespace {

// Points of one line of the bitrate chart.
constexpr size_t LINE_POINTS = 1000;

std::string stream_label(const analysis_report& r, const stream_analysis& s) {
    char text[64];
    if (r.file.system_stream_type == SYSTEM_STREAM_TS || r.file.system_stream_type == SYSTEM_STREAM_PVA)
        std::snprintf(text, sizeof text, "%d/%d PID 0x%04x", s.program, s.stream, unsigned(s.info.pid));
    else if (s.info.substream_id)
        std::snprintf(text, sizeof text, "%d/%d 0x%02x/0x%02x", s.program, s.stream, s.info.stream_id,
                      s.info.substream_id);
    else
        std::snprintf(text, sizeof text, "%d/%d 0x%02x", s.program, s.stream, s.info.stream_id);
    return text;
}

// The colour index is the stream's place in r.streams, not its place in the legend. If stream 0
// has no time stamp and timed_only is set, the first entry is stream 1 and still gets
// stream_colour(1), the colour of its line.
std::vector<legend_entry> stream_legend(const analysis_report& r, bool timed_only) {
    std::vector<legend_entry> entries;
    for (size_t i = 0; i < r.streams.size(); ++i)
        if (!timed_only || r.streams[i].first_pts >= 0) entries.push_back({stream_label(r, r.streams[i]), stream_colour(i)});
    return entries;
}

// Both callers write the note before they open the data group, so a chart with nothing but this
// text is not counted as drawn. The text is not escaped here and must hold no markup characters.
void empty_note(const svg_chart& c, const char* text) {
    std::fprintf(c.out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\" fill=\"#888\">%s</text>\n",
                 svg_number((c.left() + c.right()) / 2).c_str(), svg_number((c.top() + c.bottom()) / 2).c_str(), text);
}

}  // namespace

void chart_bitrate(FILE* out, const analysis_report& r) {
    const int64_t earliest = r.earliest_pts();
    // Each stream's bins, summed into at most LINE_POINTS points: kbit/s per point.
    struct line {
        size_t stream;
        double start;  // seconds after the earliest time stamp
        double seconds_per_point;
        std::vector<double> kbits;
    };
    std::vector<line> lines;
    // Starting both maxima at 1 keeps the axes from having no length when every stream is skipped
    // or every bin is zero.
    double x_max = 1, y_max = 1;
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const stream_analysis& s = r.streams[i];
        if (s.first_pts < 0 || s.rate_bins.empty()) continue;
        line l{i, double(s.first_pts - earliest) / double(TICKS_PER_SECOND), 0, {}};
        // At least a second per point, as the chart says.
        const size_t per_second = size_t(std::max<int64_t>(1, TICKS_PER_SECOND / s.bin_ticks));
        // With 25,000 bins at ten to the second, 25 bins a point would meet the limit; the next
        // line rounds that up to 30, so a point covers 3 whole seconds and the line has 834
        // points. Once a bin is wider than a second, per_second is 1 and the rounding changes
        // nothing.
        size_t group = std::max((s.rate_bins.size() + LINE_POINTS - 1) / LINE_POINTS, per_second);
        group = (group + per_second - 1) / per_second * per_second;
        l.seconds_per_point = double(group) * double(s.bin_ticks) / double(TICKS_PER_SECOND);
        for (size_t b = 0; b < s.rate_bins.size(); b += group) {
            int64_t sum = 0;
            for (size_t k = b; k < b + group && k < s.rate_bins.size(); ++k) sum += s.rate_bins[k];
            // Bytes to kbit/s: 1,500,000 bytes in a 3-second point are 12,000 kbit, so 4,000. A
            // short last group is divided by the full width too, which keeps rate times width
            // equal to its bytes.
            l.kbits.push_back(double(sum) * 8.0 / 1000.0 / l.seconds_per_point);
            y_max = std::max(y_max, l.kbits.back());
        }
        x_max = std::max(x_max, l.start + double(l.kbits.size()) * l.seconds_per_point);
        lines.push_back(std::move(l));
    }
    svg_chart c(out, "chart-bitrate", x_max, y_max * 1.05, "presentation time (s)", "kbit/s");
    c.legend(stream_legend(r, true));
    if (lines.empty()) empty_note(c, "no stream has time stamps");
    std::fprintf(out, "<g class=\"data\" fill=\"none\" stroke-width=\"1.5\">\n");
    for (const line& l : lines) {
        // A step line: each window's rate held over its window.
        std::fprintf(out, "<path stroke=\"%s\" d=\"", stream_colour(l.stream));
        // Each point starts at its window's left edge, then H runs flat to the right edge. That is
        // where the next point starts, so the following L is a vertical step.
        for (size_t p = 0; p < l.kbits.size(); ++p) {
            const double x0 = l.start + double(p) * l.seconds_per_point;
            std::fprintf(out, "%s%s %sH%s", p ? "L" : "M", svg_number(c.x(x0)).c_str(),
                         svg_number(c.y(l.kbits[p])).c_str(), svg_number(c.x(x0 + l.seconds_per_point)).c_str());
        }
        std::fputs("\"/>\n", out);
    }
    std::fputs("</g>\n", out);
}

// The stream must be indexed, as read_index sizes the columns only for video whose pictures it
// could examine. The stream index is used unchecked.
void chart_pictures(FILE* out, const analysis_report& r, size_t stream) {
    const stream_analysis& s = r.streams[stream];
    int64_t largest = 1;
    for (const picture_column& col : s.columns)
        for (int64_t b : col.largest) largest = std::max(largest, b);
    char id[32];
    std::snprintf(id, sizeof id, "chart-pictures-%zu", stream);
    const double n = double(std::max<size_t>(1, s.columns.size()));
    svg_chart c(out, id, double(s.columns.size()) * double(s.pictures_per_column), double(largest) * 1.05,
                s.pictures_per_column > 1 ? "picture (decode order; a bar holds the largest of each type)"
                                          : "picture (decode order)",
                "bytes");
    c.legend({{"I", picture_colour(1)}, {"P", picture_colour(2)}, {"B", picture_colour(3)}, {"other", picture_colour(0)},
              {"I picture (mark below the axis)", picture_colour(1)}});
    const double width = (c.right() - c.left()) / n;
    // A bar for a single picture leaves a fifth of its slot as a gap. The lower limit keeps bars
    // visible when the slots get very narrow.
    const double bar = std::max(width * (s.pictures_per_column > 1 ? 1.0 : 0.8), 0.5);
    std::fprintf(out, "<g class=\"data\" stroke=\"none\">\n");
    // Drawn tallest type first, so that the smaller bars stay in sight in front.
    for (int pass = 0; pass < 4; ++pass) {
        for (int type = 0; type < 4; ++type) {
            std::string d;
            for (size_t k = 0; k < s.columns.size(); ++k) {
                const picture_column& col = s.columns[k];
                if (!col.count[type]) continue;
                int rank = 0;  // how many types of this column are taller
                for (int t = 0; t < 4; ++t)
                    if (col.count[t] && (col.largest[t] > col.largest[type] || (col.largest[t] == col.largest[type] && t < type))) ++rank;
                if (rank != pass) continue;
                const double x0 = c.left() + double(k) * width, top = c.y(double(col.largest[type]));
                d += "M" + svg_number(x0) + " " + svg_number(c.bottom()) + "V" + svg_number(top) + "h" +
                     svg_number(bar) + "V" + svg_number(c.bottom()) + "z";
            }
            if (!d.empty()) std::fprintf(out, "<path fill=\"%s\" d=\"%s\"/>\n", picture_colour(type), d.c_str());
        }
    }
    // The I pictures marked under the axis.
    std::string marks;
    for (size_t k = 0; k < s.columns.size(); ++k)
        if (s.columns[k].count[1])
            marks += "M" + svg_number(c.left() + double(k) * width + bar / 2) + " " + svg_number(c.bottom() + 2) + "v6";
    if (!marks.empty())
        std::fprintf(out, "<path stroke=\"%s\" stroke-width=\"%s\" d=\"%s\"/>\n", picture_colour(1),
                     svg_number(std::max(1.0, std::min(bar, 3.0))).c_str(), marks.c_str());
    std::fputs("</g>\n", out);
}

void chart_timeline(FILE* out, const analysis_report& r) {
    const int64_t earliest = r.earliest_pts();
    double y_max = 1;
    for (const stream_analysis& s : r.streams)
        for (const pts_range& p : s.by_position)
            if (p.high >= 0) y_max = std::max(y_max, double(p.high - earliest) / double(TICKS_PER_SECOND));
    const double size = double(std::max<int64_t>(1, r.file.file_size));
    svg_chart c(out, "chart-timeline", size, y_max * 1.05, "byte position", "presentation time (s)");
    std::vector<legend_entry> legend = stream_legend(r, true);
    legend.push_back({"continuity gap", "#d62728"});
    legend.push_back({"time stamp jump", "#ff7f0e"});
    legend.push_back({"PSI change", "#9467bd"});
    legend.push_back({"sync lost", "#000000"});
    c.legend(legend);
    if (earliest < 0) empty_note(c, "no stream has time stamps");
    std::fprintf(out, "<g class=\"data\" fill=\"none\" stroke-width=\"3\" stroke-linecap=\"round\">\n");
    // The bytes covered by one position bin, undoing the scaling by which add_record picks the
    // bin.
    const double stretch = size / double(POSITION_BINS);
    for (size_t i = 0; i < r.streams.size(); ++i) {
        std::string d;
        for (size_t b = 0; b < r.streams[i].by_position.size(); ++b) {
            const pts_range& p = r.streams[i].by_position[b];
            if (p.low < 0) continue;
            const double t0 = double(p.low - earliest) / double(TICKS_PER_SECOND);
            const double t1 = double(p.high - earliest) / double(TICKS_PER_SECOND);
            // Starting with M makes each bin a separate stroke, from its lowest time stamp at the
            // left edge to its highest at the right. Bins without time stamps leave a break
            // instead of being bridged.
            d += "M" + svg_number(c.x(double(b) * stretch)) + " " + svg_number(c.y(t0)) + "L" +
                 svg_number(c.x(double(b + 1) * stretch)) + " " + svg_number(c.y(t1));
        }
        if (!d.empty()) std::fprintf(out, "<path stroke=\"%s\" d=\"%s\"/>\n", stream_colour(i), d.c_str());
    }
    // The marks get their own group, so a chart with marks but no time stamps is not counted as
    // drawn.
    std::fputs("</g>\n<g class=\"markers\" stroke-width=\"1\">\n", out);
    // These colours repeat those of the legend entries above; both have to change together.
    const struct {
        marker::type of;
        const char* colour;
    } kinds[] = {{marker::type::gap, "#d62728"}, {marker::type::jump, "#ff7f0e"}, {marker::type::psi, "#9467bd"},
                 {marker::type::sync, "#000000"}};
    for (const auto& k : kinds) {
        std::string d;
        for (const marker& m : r.markers)
            if (m.of == k.of)
                d += "M" + svg_number(c.x(double(m.position))) + " " + svg_number(c.top()) + "V" + svg_number(c.bottom());
        if (!d.empty()) std::fprintf(out, "<path stroke=\"%s\" stroke-dasharray=\"4 3\" d=\"%s\"/>\n", k.colour, d.c_str());
    }
    std::fputs("</g>\n", out);
}

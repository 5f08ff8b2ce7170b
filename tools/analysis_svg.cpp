/*
 * Writes the frame of a chart as SVG text straight to an open FILE, with helpers for colours,
 * numbers and escaped text. Constructing an svg_chart prints the opening tag, a white background
 * and the axes; data and a legend are then written to the same FILE, and the destructor prints the
 * closing tag. The FILE must therefore stay open until the chart is destroyed, and whatever
 * follows the chart must wait for that. x() and y() place data values by the limits set at
 * construction.
 */
#include "analysis_svg.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const STREAM_COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                                      "#e377c2", "#17becf", "#bcbd22", "#7f7f7f", "#d62728"};

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks.
double tick_step(double range) {
    // Rounding a fifth of the range up gives at most five steps: 960 gives raw 192, power 100 and
    // a step of 200. A range of 35 gives raw 7, above 5 * power, so the last return gives 10. The
    // range must be above zero for log10.
    const double raw = range / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

std::string tick_label(double v) {
    char text[32];
    // Thousands are shortened only from 10000 up: 5000 stays as it is, 20000 becomes 20k.
    if (v >= 1e9)
        std::snprintf(text, sizeof text, "%gG", v / 1e9);
    else if (v >= 1e6)
        std::snprintf(text, sizeof text, "%gM", v / 1e6);
    else if (v >= 1e4)
        std::snprintf(text, sizeof text, "%gk", v / 1e3);
    else
        std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

const char* stream_colour(size_t stream) {
    // The ten colours repeat, so stream 10 looks like stream 0.
    return STREAM_COLOURS[stream % (sizeof STREAM_COLOURS / sizeof STREAM_COLOURS[0])];
}

const char* picture_colour(int type) {
    switch (type) {
        case 1: return "#d62728";
        case 2: return "#1f77b4";
        case 3: return "#2ca02c";
        default: return "#999999";
    }
}

std::string svg_number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string html_escape(const std::string& s) {
    std::string out;
    // Going through the input byte by byte keeps the ampersands that the replacements add from
    // being escaped again.
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The limits are kept at 1e-9 or more, as x() and y() divide by them and tick_step() takes a
// logarithm.
svg_chart::svg_chart(FILE* o, const char* id, double x_max, double y_max, const char* x_label, const char* y_label)
    : out(o), x_max_(std::max(x_max, 1e-9)), y_max_(std::max(y_max, 1e-9)) {
    std::fprintf(out,
                 "<svg id=\"%s\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" "
                 "width=\"%d\" height=\"%d\">\n<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n",
                 id, CHART_WIDTH, CHART_HEIGHT, CHART_WIDTH, CHART_HEIGHT, CHART_WIDTH, CHART_HEIGHT);
    axes(x_label, y_label);
}

svg_chart::~svg_chart() { std::fputs("</svg>\n", out); }

double svg_chart::x(double v) const { return left() + (right() - left()) * std::clamp(v / x_max_, 0.0, 1.0); }
// SVG's y grows downwards, so the value is taken off the bottom edge: half of y_max_ lands at 240
// - 210 * 0.5 = 135. Values out of range stay on the plot's edge.
double svg_chart::y(double v) const { return bottom() - (bottom() - top()) * std::clamp(v / y_max_, 0.0, 1.0); }

void svg_chart::axes(const char* x_label, const char* y_label) {
    std::fprintf(out, "<g class=\"axes\" stroke=\"#bbb\" stroke-width=\"1\" font-size=\"11\" fill=\"#444\">\n");
    const double xs = tick_step(x_max_), ys = tick_step(y_max_);
    // The slight excess over x_max_ keeps the last tick when repeated adding has rounded v up; x()
    // clamps it to the right edge.
    for (double v = 0; v <= x_max_ * 1.0001; v += xs)
        std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/><text x=\"%s\" y=\"%s\" stroke=\"none\" "
                          "text-anchor=\"middle\">%s</text>\n",
                     svg_number(x(v)).c_str(), svg_number(bottom()).c_str(), svg_number(x(v)).c_str(),
                     svg_number(bottom() + 4).c_str(), svg_number(x(v)).c_str(), svg_number(bottom() + 16).c_str(),
                     tick_label(v).c_str());
    for (double v = 0; v <= y_max_ * 1.0001; v += ys)
        std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#eee\"/><text x=\"%s\" y=\"%s\" "
                          "stroke=\"none\" text-anchor=\"end\">%s</text>\n",
                     svg_number(left()).c_str(), svg_number(y(v)).c_str(), svg_number(right()).c_str(),
                     svg_number(y(v)).c_str(), svg_number(left() - 6).c_str(), svg_number(y(v) + 4).c_str(),
                     tick_label(v).c_str());
    std::fprintf(out, "<path d=\"M%s %sV%sH%s\" fill=\"none\"/>\n", svg_number(left()).c_str(),
                 svg_number(top()).c_str(), svg_number(bottom()).c_str(), svg_number(right()).c_str());
    std::fprintf(out, "<text x=\"%s\" y=\"%d\" stroke=\"none\" text-anchor=\"middle\">%s</text>\n",
                 svg_number((left() + right()) / 2).c_str(), CHART_HEIGHT - 6, x_label);
    std::fprintf(out, "<text x=\"14\" y=\"%s\" stroke=\"none\" text-anchor=\"middle\" transform=\"rotate(-90 14 %s)\">"
                      "%s</text>\n</g>\n",
                 svg_number((top() + bottom()) / 2).c_str(), svg_number((top() + bottom()) / 2).c_str(), y_label);
}

void svg_chart::legend(const std::vector<legend_entry>& entries) {
    double at = left();
    std::fprintf(out, "<g class=\"legend\" font-size=\"11\">\n");
    for (const legend_entry& e : entries) {
        std::fprintf(out, "<rect x=\"%s\" y=\"10\" width=\"10\" height=\"10\" fill=\"%s\"/><text x=\"%s\" y=\"19\" "
                          "fill=\"#333\">%s</text>\n",
                     svg_number(at).c_str(), e.colour, svg_number(at + 14).c_str(), html_escape(e.label).c_str());
        // The text's width is estimated at 6.5 units per byte of the unescaped label, so 5 bytes
        // move the next entry on by 56.5.
        at += 24 + 6.5 * double(e.label.size());
    }
    std::fprintf(out, "</g>\n");
}

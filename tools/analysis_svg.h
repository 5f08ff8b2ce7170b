// The frame of an inline SVG chart: plot area, linear scales, axes with a
// few round ticks, and a legend; the charts draw their data into it.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

constexpr int CHART_WIDTH = 960;
constexpr int CHART_HEIGHT = 280;

// Colours of the streams, by their place in the catalogue, and of picture types.
const char* stream_colour(size_t stream);
const char* picture_colour(int type);  // 0 other, 1 I, 2 P, 3 B

struct legend_entry {
    std::string label;
    const char* colour;
};

class svg_chart {
  public:
    // x and y run from 0 to x_max and y_max (at least 1 each).
    svg_chart(FILE* out, const char* id, double x_max, double y_max, const char* x_label, const char* y_label);
    ~svg_chart();
    svg_chart(const svg_chart&) = delete;
    svg_chart& operator=(const svg_chart&) = delete;

    double x(double value) const;  // in SVG units
    double y(double value) const;
    double left() const { return LEFT; }
    double right() const { return CHART_WIDTH - RIGHT; }
    double top() const { return TOP; }
    double bottom() const { return CHART_HEIGHT - BOTTOM; }
    void legend(const std::vector<legend_entry>& entries);
    FILE* out;

  private:
    static constexpr double LEFT = 70, RIGHT = 20, TOP = 30, BOTTOM = 40;
    void axes(const char* x_label, const char* y_label);
    double x_max_, y_max_;
};

// A number for an SVG attribute: one decimal.
std::string svg_number(double v);
// Text for HTML and SVG: <, >, & and quotes escaped.
std::string html_escape(const std::string& s);

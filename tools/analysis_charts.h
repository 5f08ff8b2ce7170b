// The report's charts as inline SVG, each bounded in size whatever the
// length of the source: at most a thousand points per stream and line, and
// one path per colour for the bars and marks.
#pragma once
#include <cstdio>

#include "analysis_report.h"

// Bitrate over presentation time, one line per stream.
void chart_bitrate(FILE* out, const analysis_report& r);
// The pictures of indexed video stream r.streams[stream] as bars of their size.
void chart_pictures(FILE* out, const analysis_report& r, size_t stream);
// Presentation time against byte position, with the marks of the markers.
void chart_timeline(FILE* out, const analysis_report& r);

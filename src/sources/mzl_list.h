// MZL lists: several recordings read as one source on one time line.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Reads the list named by source_name and appends one segment per name line.
int32_t read_mzl_list(mpgdmux_instance* inst);
// Measures each listed file's time stamps and sets the segments' PTS offsets.
int32_t measure_mzl_list(mpgdmux_instance* inst);

// Time stamps of one file, 27 MHz units.
struct pts_range {
    int64_t first;         // smallest of the first ten video PTS
    int64_t last;          // largest video PTS near the end of the file
    int64_t frame_period;  // smallest step between successive video PTS; 0 when none was seen
};

// Reads the file that parser sees (its only segment) through the instance's
// demux routine, with the video stream routed. 0 with *range, or 1.
int32_t find_pts_range(mpgdmux_instance* inst, mpgdmux_parser* parser, pts_range* range);

// The cell table of the opened title or menu: the selected cells of the
// chosen angle in playback order, with byte ranges, durations and the offsets
// that put their time stamps on one continuous time line.
#pragma once
#include <cstdint>

#include "core/instance.h"

enum cell_build_result : int32_t {
    CELL_BUILD_OK = 0,
    CELL_BUILD_FAILED = 1,         // no cell selected, no cell position table, no memory
    CELL_BUILD_OUTSIDE_IMAGE = 2,  // a table of the IFO lies outside the file
};

// Reads the VOB data through reader (bit mode) for each cell's first VOBU
// start time. On success cell_table and cell_count hold the new table.
int32_t build_cell_table(mpgdmux_instance* inst, mpgdmux_parser* reader);

// Playback time of a cell playback entry (BCD h, m, s, frames and rate code) in 27 MHz units.
int64_t cell_duration(const uint8_t playback_time[4]);

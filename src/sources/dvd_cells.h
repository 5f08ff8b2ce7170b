// The cell table of the opened title or menu: the selected cells of the
// chosen angle in playback order, with byte ranges, durations and the offsets
// that put their time stamps on one continuous time line.
#pragma once
#include <cstdint>

#include "core/instance.h"

enum cell_build_result : int32_t {
    CELL_BUILD_OK = 0,
    CELL_BUILD_FAILED = 1,         // reported: no playable cell, too many cells, no memory, unreadable VOB
    CELL_BUILD_OUTSIDE_IMAGE = 2,  // not reported: a table of the IFO lies outside the file
    // Met while walking the tables; build_cell_table reports them and returns CELL_BUILD_FAILED.
    CELL_BUILD_NO_POSITION_TABLE = 3,
    CELL_BUILD_TOO_MANY = 4,       // more than MAX_TITLE_CELLS selected
};

// Reads the VOB data through reader (bit mode) for each distinct cell's first
// VOBU start time. On success cell_table and cell_count hold the new table.
// CELL_BUILD_FAILED comes with its one message; CELL_BUILD_OUTSIDE_IMAGE is
// for the caller to report.
int32_t build_cell_table(mpgdmux_instance* inst, mpgdmux_parser* reader);

// Playback time of a cell playback entry (BCD h, m, s, frames and rate code) in 27 MHz units.
int64_t cell_duration(const uint8_t playback_time[4]);

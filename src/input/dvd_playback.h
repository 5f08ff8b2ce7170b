// DVD-Video playback over the segment list: a title's cells in their order
// (jumping over what lies between two cells that do not follow each other),
// and the interleaved units of a multi-angle block, where the last search
// information tells where the angle's next unit starts.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Run before the window is touched, for a parser of a title set with a cell
// table: moves to the next cell or interleaved unit when the position has
// passed the current one. 0 go on, 1 failure (error set), 2 the title ended
// or a jump failed (end_of_data set).
int32_t dvd_boundary_step(mpgdmux_instance* inst, mpgdmux_parser* parser);

// Makes the cell holding position (the first that ends at or after it) the
// parser's current one, and gives the position reading starts from: the
// cell's start when position lies before it (in the gap before it, where
// other titles or angles lie).
int64_t dvd_cell_of(const mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position);

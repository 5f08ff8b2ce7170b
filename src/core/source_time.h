// The time line offset that a source made of several pieces adds to each
// piece's time stamps, so that they run on across the joins.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/parser.h"

// The offset of the reader's current cell (DVD-Video title set) or segment
// (file list); 0 for a single file, or before the first piece is open.
inline int64_t source_pts_offset(const mpgdmux_instance* inst, const mpgdmux_parser* p) {
    if (p->reads_title_set && inst->cell_table) {
        const int32_t cell = p->dvd.cell_index;
        if (cell >= 0 && cell < inst->cell_count) return inst->cell_table[cell].pts_offset;
        return 0;
    }
    if (p->reads_file_list && inst->segments && p->segment_index >= 0 && p->segment_index < inst->segment_count)
        return inst->segments[p->segment_index].pts_offset;
    return 0;
}

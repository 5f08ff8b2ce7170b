// The VOBU start time of each distinct cell of a title, measured once. A
// title may list one cell many times (reused cells; crafted tables that name
// one program chain thousands of times), and each measurement scans the VOB
// data from the cell's start for its first navigation pack.
#pragma once
#include <cstdint>

#include "core/instance.h"

struct cell_start {
    uint32_t first_sector;  // first VOBU start sector of the cell
    uint32_t end_sector;    // last VOBU end sector of the cell
    uint32_t ptm;           // VOBU_S_PTM (90 kHz) when state is CELL_START_FOUND
    uint32_t state;
};

enum cell_start_state : uint32_t {
    CELL_START_UNMEASURED = 0,
    CELL_START_FOUND = 1,
    CELL_START_NONE = 2,  // the cell's range holds no navigation pack
};

// An open-addressed table with room for `cells` distinct cells.
struct cell_start_table {
    cell_start* slots = nullptr;
    uint32_t mask = 0;
};

// False when the table cannot be allocated.
bool create_cell_start_table(mpgdmux_instance* inst, cell_start_table* table, int32_t cells);
void release_cell_start_table(mpgdmux_instance* inst, cell_start_table* table);

// The entry of the cell with these sectors: its measurement, or an
// unmeasured entry (already keyed to the cell) for the caller to fill.
cell_start* find_cell_start(cell_start_table* table, uint32_t first_sector, uint32_t end_sector);

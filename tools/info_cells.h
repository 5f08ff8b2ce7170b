// mpgdmux info --cells: the cells of a DVD-Video title as a host sees them,
// from the navigation packs that a parser reads.
#pragma once
#include "mpgdmux.h"

// Reads the open title set to its end and prints one line per cell met
// (consecutive VOBUs of one VOB and cell id). 0 on success.
int print_cells(mpgdmux_instance* inst);

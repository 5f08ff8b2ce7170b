/*
 * Keeps one measurement per pair of cell sectors in a hash table with linear probing; entries are
 * handed out as pointers into the slots, valid until the table is released.
 */
#include "sources/dvd_cell_starts.h"

#include "core/resources.h"

bool create_cell_start_table(mpgdmux_instance* inst, cell_start_table* table, int32_t cells) {
    // At most half full, so that a probe meets an empty slot soon.
    uint32_t size = 16;
    while (size < 2 * uint32_t(cells)) size *= 2;
    // Zeroed memory matters: state 0 is CELL_START_UNMEASURED, which marks a slot as empty. 20
    // cells get 64 slots.
    table->slots = static_cast<cell_start*>(host_alloc_zeroed(inst, size * uint32_t(sizeof(cell_start))));
    table->mask = size - 1;
    return table->slots != nullptr;
}

void release_cell_start_table(mpgdmux_instance* inst, cell_start_table* table) {
    host_free(inst, table->slots);
    table->slots = nullptr;
    table->mask = 0;
}

cell_start* find_cell_start(cell_start_table* table, uint32_t first_sector, uint32_t end_sector) {
    uint32_t i = (first_sector * 0x9E3779B1u ^ end_sector * 0x85EBCA77u) & table->mask;
    for (;;) {
        cell_start& slot = table->slots[i];
        // The caller must set state before the next lookup, or another cell could claim this slot.
        if (slot.state == CELL_START_UNMEASURED) {
            slot.first_sector = first_sector;
            slot.end_sector = end_sector;
            return &slot;
        }
        if (slot.first_sector == first_sector && slot.end_sector == end_sector) return &slot;
        i = (i + 1) & table->mask;
    }
}

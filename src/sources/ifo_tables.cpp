/*
 * Follows the IFO's chain of tables from a sector word in the header to a PGC list, from a list
 * entry to a PGC, and from the PGC's header to single cell records. Offsets in the file are
 * relative to the table that holds them, so each step adds its own base and hands an absolute
 * image offset to the next. Failures are returned as false without a message.
 */
#include "sources/ifo_tables.h"

#include "sources/ifo_image.h"

namespace {

constexpr uint64_t SEARCH_POINTERS_AT = 8;
constexpr uint64_t SEARCH_POINTER_BYTES = 8;
constexpr uint64_t CELL_PLAYBACK_BYTES = 24;
constexpr uint64_t PGC_CELL_COUNT = 0x03;
constexpr uint64_t PGC_PLAYBACK_OFFSET = 0xE8;
constexpr uint64_t PGC_POSITION_OFFSET = 0xEA;

// The list header (count) and its search pointers must lie inside the image.
bool make_list(const mpgdmux_instance* inst, uint64_t base, pgc_list* list) {
    // A count of 3 needs 8 + 3 * 8 = 32 bytes from base. A count of 0 is accepted, and callers
    // that need an entry test for it.
    uint32_t count = 0;
    if (!ifo_u16(inst, base, &count)) return false;
    if (!ifo_has(inst, base + SEARCH_POINTERS_AT, uint64_t(count) * SEARCH_POINTER_BYTES)) return false;
    list->base = base;
    list->count = count;
    return true;
}

}  // namespace

bool title_pgc_list(const mpgdmux_instance* inst, pgc_list* list) {
    uint64_t base = 0;
    return ifo_sector_at(inst, 0xCC, &base) && make_list(inst, base, list);
}

bool menu_pgc_list(const mpgdmux_instance* inst, uint64_t word_offset, int32_t language, pgc_list* list) {
    uint64_t table = 0;
    uint32_t units = 0;
    if (!ifo_sector_at(inst, word_offset, &table) || !ifo_u16(inst, table, &units) || units == 0) return false;
    // A language index outside the table falls back to unit 0: with 3 units, 2 is kept while 3 or
    // -1 becomes 0.
    const uint32_t unit = (units > 1 && language >= 0 && uint32_t(language) < units) ? uint32_t(language) : 0;
    uint32_t unit_offset = 0;
    if (!ifo_u32(inst, table + SEARCH_POINTERS_AT + uint64_t(unit) * SEARCH_POINTER_BYTES + 4, &unit_offset)) {
        return false;
    }
    // The unit is itself a PGC list, and its offset counts from the start of the language table,
    // not of the file.
    return make_list(inst, table + unit_offset, list);
}

bool read_pgc_pointer(const mpgdmux_instance* inst, const pgc_list& list, uint32_t index, pgc_pointer* out) {
    const uint64_t at = list.base + SEARCH_POINTERS_AT + uint64_t(index) * SEARCH_POINTER_BYTES;
    uint32_t b0 = 0, b1 = 0, offset = 0;
    if (index >= list.count || !ifo_u8(inst, at, &b0) || !ifo_u8(inst, at + 1, &b1) || !ifo_u32(inst, at + 4, &offset)) {
        return false;
    }
    // The top bit is not part of the title number: 0x83 gives title 3.
    out->title = b0 & 0x7f;
    out->parental_mode = b1 >> 6;
    out->pgc = list.base + offset;
    return true;
}

// On false, the fields before the failing one may already be filled, so the header must not be
// used.
bool read_pgc_header(const mpgdmux_instance* inst, uint64_t pgc, pgc_header* out) {
    return ifo_u8(inst, pgc + PGC_CELL_COUNT, &out->cell_count) &&
           ifo_u16(inst, pgc + PGC_PLAYBACK_OFFSET, &out->playback_offset) &&
           ifo_u16(inst, pgc + PGC_POSITION_OFFSET, &out->position_offset);
}

bool read_cell_playback(const mpgdmux_instance* inst, uint64_t pgc, const pgc_header& header, uint32_t cell,
                        cell_playback* out) {
    // Cells count from 0. With a playback offset of 0x100, cell 2 starts at pgc + 256 + 48. The
    // single check of 24 bytes covers the direct reads and the three ifo_u32 calls below, whose
    // results are therefore not tested.
    const uint64_t at = pgc + header.playback_offset + uint64_t(cell) * CELL_PLAYBACK_BYTES;
    if (cell >= header.cell_count || !ifo_has(inst, at, CELL_PLAYBACK_BYTES)) return false;
    const uint8_t* e = inst->ifo_image + at;
    out->block_mode = e[0] >> 6;
    out->still_time = e[2];
    for (int i = 0; i < 4; ++i) out->playback_time[i] = e[4 + i];
    ifo_u32(inst, at + 8, &out->first_vobu_start);
    ifo_u32(inst, at + 16, &out->last_vobu_start);
    ifo_u32(inst, at + 20, &out->last_vobu_end);
    return true;
}

bool title_count(const mpgdmux_instance* inst, int32_t* count) {
    uint64_t table = 0;
    uint32_t titles = 0;
    *count = 1;
    if (!ifo_sector_at(inst, 0xC8, &table)) return false;
    // An absent title table is not an error: the count stays 1.
    if (table == 0) return true;
    if (!ifo_u16(inst, table, &titles)) return false;
    *count = int32_t(titles);
    return true;
}

bool last_vobu_sector(const mpgdmux_instance* inst, uint32_t* sector) {
    uint64_t map = 0;
    uint32_t last_byte = 0;
    *sector = 0;
    // The map holds its own end offset and at least one entry after it.
    if (!ifo_sector_at(inst, 0xE4, &map) || map == 0 || !ifo_u32(inst, map, &last_byte) || last_byte < 7) return false;
    // last_byte is the offset of the map's final byte, so the last 4-byte entry starts 3 bytes
    // earlier. With 11, the entries lie at 4 and 8, and 11 - 3 = 8; the minimum of 7 leaves the
    // one entry at 4.
    return ifo_u32(inst, map + last_byte - 3, sector);
}

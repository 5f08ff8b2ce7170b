// The program chain tables of an IFO image: a PGC list (a title set's PGCI
// table or one language unit of a menu PGCI unit table), its search pointers
// and the cell playback entries of one PGC. Every accessor fails instead of
// reading outside the image.
#pragma once
#include <cstdint>

#include "core/instance.h"

struct pgc_list {
    uint64_t base;   // byte offset of the table in the image
    uint32_t count;  // number of PGC search pointers
};

struct pgc_pointer {
    uint32_t title;          // byte 0, bits 6-0 (title set tables)
    uint32_t parental_mode;  // byte 1, bits 7-6
    uint64_t pgc;            // byte offset of the PGC in the image
};

struct pgc_header {
    uint32_t cell_count;
    uint32_t playback_offset;  // cell playback table, from the PGC start; 0 = none
    uint32_t position_offset;  // cell position table, from the PGC start; 0 = none
};

struct cell_playback {
    uint32_t block_mode;  // 0 none, 1 first, 2 inner, 3 last cell of an angle block
    uint32_t still_time;
    uint8_t playback_time[4];  // BCD hours, minutes, seconds, frames (top 2 bits: rate code)
    uint32_t first_vobu_start;
    uint32_t last_vobu_start;
    uint32_t last_vobu_end;
};

// Title set PGCI table at the sector stored at 0xCC.
bool title_pgc_list(const mpgdmux_instance* inst, pgc_list* list);
// Language unit `language` (or the first, when out of range or the table has
// one unit) of the menu PGCI unit table whose sector is stored at word_offset
// (0xC8 in a video manager, 0xD0 in a title set). False when the table has no
// unit or lies outside the image.
bool menu_pgc_list(const mpgdmux_instance* inst, uint64_t word_offset, int32_t language, pgc_list* list);

bool read_pgc_pointer(const mpgdmux_instance* inst, const pgc_list& list, uint32_t index, pgc_pointer* out);
bool read_pgc_header(const mpgdmux_instance* inst, uint64_t pgc, pgc_header* out);
bool read_cell_playback(const mpgdmux_instance* inst, uint64_t pgc, const pgc_header& header, uint32_t cell,
                        cell_playback* out);

// Number of titles from the part-of-title search pointer table (sector at
// 0xC8); 1 when that word is 0. False when the table lies outside the image.
bool title_count(const mpgdmux_instance* inst, int32_t* count);
// Start sector of the title set's last VOBU, from the VOBU address map (sector at 0xE4).
bool last_vobu_sector(const mpgdmux_instance* inst, uint32_t* sector);

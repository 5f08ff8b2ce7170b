/*
 * Keeps a parser inside its DVD title by testing its position against the cell table and the
 * navigation data in nav_buffer, and jumps through goto_position when either calls for it.
 * dvd_cell_of sets the cell index for a seek, and dvd_boundary_step then advances it during
 * reading. An index equal to cell_count stands for a position past the last cell.
 */
#include "input/dvd_playback.h"

#include "core/bytes.h"
#include "core/dvd_layout.h"
#include "core/parser_state.h"
#include "input/segment_list.h"

int32_t dvd_boundary_step(mpgdmux_instance* inst, mpgdmux_parser* parser) {
    // An index at or past the cell count means the last cell has been read.
    if (parser->dvd.cell_index < 0 || parser->dvd.cell_index >= inst->cell_count) {
        parser->end_of_data = 1;
        return 2;
    }
    const cell_entry& cell = inst->cell_table[parser->dvd.cell_index];
    if (parser->position > cell.end_pos) {
        int64_t old_end = cell.end_pos;
        parser->dvd.cell_index += 1;
        if (parser->dvd.cell_index >= inst->cell_count) {
            parser->end_of_data = 1;
            return 2;
        }
        const cell_entry& next = inst->cell_table[parser->dvd.cell_index];
        if (next.start_pos != old_end + 1) {
            // Counted before the jump, because goto_position overwrites position. The sum falls
            // when the next cell lies earlier in the source.
            parser->dvd.jumped += next.start_pos - parser->position;
            if (goto_position(inst, parser, next.start_pos) != 0) {
                parser->error = 1;
                return 1;
            }
        }
    }

    const uint8_t* nav = parser->dvd.nav_buffer;
    if (!parser->dvd.reading_dsi && (nav[NAV_DSI_ILVU_FLAGS] & NAV_ILVU_FLAG_BITS) == NAV_ILVU_FLAG_BITS &&
        parser->position > parser->dvd.ilvu_end) {
        int32_t next_unit = int32_t(be32(nav + NAV_DSI_NEXT_ILVU));
        // Both fields count sectors: pack sector 1000 and next unit 50 give byte position 1050 *
        // DVD_SECTOR_BYTES.
        int64_t target = (int64_t(next_unit) + int64_t(be32(nav + NAV_DSI_PACK_SECTOR))) * DVD_SECTOR_BYTES;
        // Units lie ahead of each other; a target behind the reader (a
        // damaged sector number) would make it read in circles.
        if (next_unit > 0 && target > parser->position) {
            parser->dvd.jumped += target - parser->position;
            if (goto_position(inst, parser, target) != 0) {
                parser->end_of_data = 1;
                return 2;
            }
            // Holds off another unit jump until reading has passed the first sector at target.
            parser->dvd.ilvu_end = target + DVD_SECTOR_BYTES;
        }
    }
    return 0;
}

int64_t dvd_cell_of(const mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position) {
    int32_t cell = 0;
    while (cell < inst->cell_count && inst->cell_table[cell].end_pos < position) ++cell;
    parser->dvd.cell_index = cell;
    // With cells 0 to 999 and 5000 to 5999, position 3000 selects cell 1 and returns 5000.
    if (cell < inst->cell_count && position < inst->cell_table[cell].start_pos) return inst->cell_table[cell].start_pos;
    return position;
}

#include "sources/dvd_cells.h"

#include <cstdio>

#include "core/resources.h"
#include "sources/dvd_cell_starts.h"
#include "sources/dvd_scan.h"
#include "sources/ifo_image.h"
#include "sources/ifo_tables.h"

namespace {

constexpr int64_t TICKS_PER_FRAME_25 = 1080000;  // 27 MHz / 25
constexpr int64_t TICKS_PER_FRAME_30 = 900900;   // 27 MHz * 1001 / 30000
constexpr int64_t PTS_TO_27MHZ = 300;

int32_t bcd(uint32_t b) { return int32_t((b >> 4) * 10 + (b & 15)); }

// Angle block position, carried from cell to cell of one pass.
struct angle_walk {
    int32_t k = 0;
    bool first_block_ended = false;
    bool count_angles = false;  // only the counting pass adds to num_angles
};

// What the counting pass met, so that a title without a playable cell can be
// told from one whose cells are all stills or all of other angles.
struct walk_census {
    int32_t program_chains = 0;  // program chains of the title (or menu) looked at
    int32_t cells = 0;           // their cell playback entries
    int32_t still_cells = 0;
    int32_t other_angle_cells = 0;  // not stills, but of an angle not chosen
};

enum class cell_choice { selected, still, other_angle };

int32_t chosen_angle(const mpgdmux_instance* inst) {
    return inst->settings.dvd_angle < 1 ? 1 : inst->settings.dvd_angle;
}

cell_choice choose_cell(mpgdmux_instance* inst, const cell_playback& cell, angle_walk* walk) {
    const int32_t angle = chosen_angle(inst);
    bool selected = false;
    switch (cell.block_mode) {
        case 0: selected = true; break;
        case 1:
            walk->k = 1;
            selected = angle == 1;
            break;
        default:  // 2 inner, 3 last cell of a block
            if (!walk->first_block_ended && walk->count_angles) {
                inst->file.info.num_angles += 1;
            }
            if (cell.block_mode == 3) walk->first_block_ended = true;
            walk->k += 1;
            selected = angle == walk->k;
            break;
    }
    if (cell.still_time != 0) return cell_choice::still;
    return selected ? cell_choice::selected : cell_choice::other_angle;
}

struct cell_sink {
    cell_entry* entries = nullptr;  // null in the counting pass
    int32_t capacity = 0;
    int32_t count = 0;
    mpgdmux_parser* reader = nullptr;
    cell_start_table* starts = nullptr;
    uint32_t ptm = 0;  // last VOBU_S_PTM read; stays when a cell has none
    walk_census census;
};

int32_t segment_of(const mpgdmux_instance* inst, int64_t position) {
    int32_t index = 0;
    for (int32_t i = 0; i < inst->segment_count; ++i) {
        if (inst->segments[i].start <= position) index = i;
    }
    return index;
}

// The cell's first VOBU_S_PTM, from its first navigation pack; a cell listed
// before is not scanned again. False when the VOB data cannot be read.
bool measure_start(mpgdmux_instance* inst, const cell_playback& cell, const cell_entry& e, cell_sink* sink) {
    cell_start* start = find_cell_start(sink->starts, cell.first_vobu_start, cell.last_vobu_end);
    if (start->state == CELL_START_UNMEASURED) {
        uint32_t ptm = 0;
        const bool found = find_vobu_start_ptm(inst, sink->reader, e.start_pos, e.end_pos, &ptm) != 0;
        if (sink->reader->error) {
            // A file that cannot be opened has been named already; a read
            // or seek that fails has not.
            if (sink->reader->segment_index == e.segment_index) {
                report_error(inst, "Unable to read the first VOBU of a cell from the VOB files");
            }
            return false;
        }
        start->ptm = ptm;
        start->state = found ? CELL_START_FOUND : CELL_START_NONE;
    }
    if (start->state == CELL_START_FOUND) sink->ptm = start->ptm;
    return true;
}

// False when the VOB data of the cell cannot be read (reported).
bool fill_cell(mpgdmux_instance* inst, const cell_playback& cell, cell_sink* sink) {
    cell_entry& e = sink->entries[sink->count];
    e = cell_entry{};
    e.duration = cell_duration(cell.playback_time);
    e.start_pos = int64_t(cell.first_vobu_start) * DVD_SECTOR_BYTES;
    e.end_pos = int64_t(cell.last_vobu_end) * DVD_SECTOR_BYTES + (DVD_SECTOR_BYTES - 1);
    e.segment_index = segment_of(inst, e.start_pos);
    // A cell that starts outside the VOB files has no navigation pack to read;
    // the reader would only fail on it.
    if (e.start_pos < inst->total_size && !measure_start(inst, cell, e, sink)) return false;
    const int64_t start_ticks = int64_t(sink->ptm) * PTS_TO_27MHZ;
    if (sink->count == 0) {
        e.start_time = start_ticks;
    } else {
        const cell_entry& previous = sink->entries[sink->count - 1];
        e.start_time = previous.start_time + previous.duration;
    }
    e.pts_offset = e.start_time - start_ticks;
    return true;
}

// One pass over the PGC list; fills sink->entries when set.
int32_t walk_cells(mpgdmux_instance* inst, const pgc_list& list, angle_walk* walk, cell_sink* sink) {
    walk_census& census = sink->census;
    for (uint32_t p = 0; p < list.count; ++p) {
        pgc_pointer pointer{};
        if (!read_pgc_pointer(inst, list, p, &pointer)) return CELL_BUILD_OUTSIDE_IMAGE;
        if (pointer.parental_mode == 2 || pointer.parental_mode == 3) continue;
        if (inst->ifo_kind == IFO_KIND_VTS && int32_t(pointer.title) != inst->settings.dvd_title) continue;
        pgc_header header{};
        if (!read_pgc_header(inst, pointer.pgc, &header)) return CELL_BUILD_OUTSIDE_IMAGE;
        census.program_chains += 1;
        if (header.playback_offset == 0) continue;
        if (header.position_offset == 0) return CELL_BUILD_NO_POSITION_TABLE;
        for (uint32_t c = 0; c < header.cell_count; ++c) {
            cell_playback cell{};
            if (!read_cell_playback(inst, pointer.pgc, header, c, &cell)) return CELL_BUILD_OUTSIDE_IMAGE;
            census.cells += 1;
            const cell_choice choice = choose_cell(inst, cell, walk);
            if (choice == cell_choice::still) census.still_cells += 1;
            if (choice == cell_choice::other_angle) census.other_angle_cells += 1;
            if (choice != cell_choice::selected) continue;
            // Counting stops at the cap: a crafted table could otherwise
            // name millions of cells.
            if (sink->count >= MAX_TITLE_CELLS) return CELL_BUILD_TOO_MANY;
            if (sink->entries) {
                if (sink->count >= sink->capacity) return CELL_BUILD_FAILED;  // the passes disagree
                if (cell.last_vobu_end < cell.first_vobu_start) return CELL_BUILD_OUTSIDE_IMAGE;
                if (!fill_cell(inst, cell, sink)) return CELL_BUILD_FAILED;
            }
            sink->count += 1;
        }
    }
    return CELL_BUILD_OK;
}

// "title 2", or the menu domain, as the messages name what was opened.
void name_domain(const mpgdmux_instance* inst, char* out, size_t size) {
    switch (inst->ifo_kind) {
        case IFO_KIND_VMG: std::snprintf(out, size, "the video manager menu"); break;
        case IFO_KIND_VTS_MENU: std::snprintf(out, size, "the title set menu"); break;
        default: std::snprintf(out, size, "title %d", int(inst->settings.dvd_title)); break;
    }
}

// The one message of a build that failed on the IFO's content.
void report_build_failure(mpgdmux_instance* inst, int32_t result, const walk_census& census) {
    char domain[48];
    name_domain(inst, domain, sizeof domain);
    if (result == CELL_BUILD_TOO_MANY) {
        report_error(inst, "Too many cells in %s (more than %d)", domain, int(MAX_TITLE_CELLS));
    } else if (result == CELL_BUILD_NO_POSITION_TABLE) {
        report_error(inst, "No cell position table for %s in the IFO file", domain);
    } else if (census.program_chains == 0) {
        report_error(inst, "No program chain for %s in the IFO file", domain);
    } else if (census.cells == 0) {
        report_error(inst, "No cell in the program chains of %s", domain);
    } else if (census.other_angle_cells > 0) {
        report_error(inst, "No cell of angle %d in %s", int(chosen_angle(inst)), domain);
    } else {
        report_error(inst, "Only still cells in %s", domain);
    }
}

// The second pass, with the start times of repeated cells measured once.
int32_t fill_cell_table(mpgdmux_instance* inst, const pgc_list& list, mpgdmux_parser* reader, int32_t count) {
    auto* entries = static_cast<cell_entry*>(host_alloc(inst, uint32_t(count) * uint32_t(sizeof(cell_entry))));
    cell_start_table starts;
    if (!entries || !create_cell_start_table(inst, &starts, count)) {
        host_free(inst, entries);
        report_error(inst, "Unable to allocate memory for the cell table");
        return CELL_BUILD_FAILED;
    }
    // The table reaches the instance only when complete: the reader's cell
    // stepping must not follow half-filled entries.
    angle_walk filling;
    cell_sink fill_sink;
    fill_sink.entries = entries;
    fill_sink.capacity = count;
    fill_sink.reader = reader;
    fill_sink.starts = &starts;
    int32_t result = walk_cells(inst, list, &filling, &fill_sink);
    release_cell_start_table(inst, &starts);
    if (result == CELL_BUILD_OK && fill_sink.count != count) result = CELL_BUILD_FAILED;
    if (result != CELL_BUILD_OK) {
        host_free(inst, entries);
        return result;
    }
    inst->cell_table = entries;
    inst->cell_count = count;
    return CELL_BUILD_OK;
}

}  // namespace

int64_t cell_duration(const uint8_t playback_time[4]) {
    const int32_t rate_code = playback_time[3] >> 6;
    const int64_t seconds =
        (int64_t(bcd(playback_time[0])) * 60 + bcd(playback_time[1])) * 60 + bcd(playback_time[2]);
    const int64_t frames = seconds * (rate_code == 1 ? 25 : 30) + bcd(playback_time[3] & 0x3f);
    if (rate_code == 1) return frames * TICKS_PER_FRAME_25;
    if (rate_code == 3) return frames * TICKS_PER_FRAME_30;
    return 0;
}

int32_t build_cell_table(mpgdmux_instance* inst, mpgdmux_parser* reader) {
    if (inst->settings.dvd_title > inst->file.info.num_titles || inst->settings.dvd_title < 1) {
        inst->settings.dvd_title = 1;
    }
    pgc_list list{};
    bool found = false;
    switch (inst->ifo_kind) {
        case IFO_KIND_VMG: found = menu_pgc_list(inst, 0xC8, inst->settings.dvd_menu_language, &list); break;
        case IFO_KIND_VTS_MENU: found = menu_pgc_list(inst, 0xD0, inst->settings.dvd_menu_language, &list); break;
        case IFO_KIND_VTS: found = title_pgc_list(inst, &list); break;
        default: break;
    }
    if (!found) return CELL_BUILD_OUTSIDE_IMAGE;

    // Both passes start from the same angle state, so they select the same cells.
    angle_walk counting;
    counting.count_angles = true;
    cell_sink count_sink;
    int32_t result = walk_cells(inst, list, &counting, &count_sink);
    if (result == CELL_BUILD_OUTSIDE_IMAGE) return result;
    if (result != CELL_BUILD_OK || count_sink.count == 0) {
        report_build_failure(inst, result, count_sink.census);
        return CELL_BUILD_FAILED;
    }

    host_free(inst, inst->cell_table);
    inst->cell_table = nullptr;
    inst->cell_count = 0;
    return fill_cell_table(inst, list, reader, count_sink.count);
}

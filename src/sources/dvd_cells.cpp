#include "sources/dvd_cells.h"

#include "core/resources.h"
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

bool cell_selected(mpgdmux_instance* inst, const cell_playback& cell, angle_walk* walk) {
    const int32_t angle = inst->settings.dvd_angle < 1 ? 1 : inst->settings.dvd_angle;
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
    return selected && cell.still_time == 0;
}

struct cell_sink {
    cell_entry* entries = nullptr;  // null in the counting pass
    int32_t capacity = 0;
    int32_t count = 0;
    mpgdmux_parser* reader = nullptr;
    uint32_t ptm = 0;  // last VOBU_S_PTM read; stays when a cell has none
};

int32_t segment_of(const mpgdmux_instance* inst, int64_t position) {
    int32_t index = 0;
    for (int32_t i = 0; i < inst->segment_count; ++i) {
        if (inst->segments[i].start <= position) index = i;
    }
    return index;
}

// False when the VOB data of the cell cannot be read.
bool fill_cell(mpgdmux_instance* inst, const cell_playback& cell, cell_sink* sink) {
    cell_entry& e = sink->entries[sink->count];
    e = cell_entry{};
    e.duration = cell_duration(cell.playback_time);
    e.start_pos = int64_t(cell.first_vobu_start) * DVD_SECTOR_BYTES;
    e.end_pos = int64_t(cell.last_vobu_end) * DVD_SECTOR_BYTES + (DVD_SECTOR_BYTES - 1);
    e.segment_index = segment_of(inst, e.start_pos);
    // A cell that starts outside the VOB files has no navigation pack to read;
    // the reader would only fail on it.
    if (e.start_pos < inst->total_size) {
        uint32_t ptm = 0;
        if (find_vobu_start_ptm(inst, sink->reader, e.start_pos, e.end_pos, &ptm)) sink->ptm = ptm;
        if (sink->reader->error) return false;
    }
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
    for (uint32_t p = 0; p < list.count; ++p) {
        pgc_pointer pointer{};
        if (!read_pgc_pointer(inst, list, p, &pointer)) return CELL_BUILD_OUTSIDE_IMAGE;
        if (pointer.parental_mode == 2 || pointer.parental_mode == 3) continue;
        if (inst->ifo_kind == IFO_KIND_VTS && int32_t(pointer.title) != inst->settings.dvd_title) continue;
        pgc_header header{};
        if (!read_pgc_header(inst, pointer.pgc, &header)) return CELL_BUILD_OUTSIDE_IMAGE;
        if (header.playback_offset == 0) continue;
        if (header.position_offset == 0) return CELL_BUILD_FAILED;
        for (uint32_t c = 0; c < header.cell_count; ++c) {
            cell_playback cell{};
            if (!read_cell_playback(inst, pointer.pgc, header, c, &cell)) return CELL_BUILD_OUTSIDE_IMAGE;
            if (!cell_selected(inst, cell, walk)) continue;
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
    if (result != CELL_BUILD_OK) return result;
    if (count_sink.count == 0) return CELL_BUILD_FAILED;

    host_free(inst, inst->cell_table);
    inst->cell_table = nullptr;
    inst->cell_count = 0;
    auto* entries = static_cast<cell_entry*>(host_alloc(inst, uint32_t(count_sink.count) * uint32_t(sizeof(cell_entry))));
    if (!entries) return CELL_BUILD_FAILED;

    // The table reaches the instance only when complete: the reader's cell
    // stepping must not follow half-filled entries.
    angle_walk filling;
    cell_sink fill_sink;
    fill_sink.entries = entries;
    fill_sink.capacity = count_sink.count;
    fill_sink.reader = reader;
    result = walk_cells(inst, list, &filling, &fill_sink);
    if (result != CELL_BUILD_OK || fill_sink.count != count_sink.count) {
        host_free(inst, entries);
        return result != CELL_BUILD_OK ? result : CELL_BUILD_FAILED;
    }
    inst->cell_table = entries;
    inst->cell_count = fill_sink.count;
    return CELL_BUILD_OK;
}

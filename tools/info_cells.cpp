/*
 * Collects cells from a DVD's navigation packs during one full read and prints them afterwards.
 * The two callbacks share a nav_state through user_data: the presentation packet leaves its times
 * there, and the search packet takes them up when it starts or extends a run. The times therefore
 * belong to the right VOBU only when its presentation packet is delivered first.
 */
#include "info_cells.h"

#include <cstdio>
#include <vector>

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct cell_run {
    uint32_t vob_id, cell_id;
    uint32_t first_sector, last_sector;  // first VOBU start, last VOBU end
    uint32_t start_ptm, end_ptm;         // 90 kHz, from the presentation control data
    int vobus;
};

struct nav_state {
    uint32_t start_ptm = 0, end_ptm = 0;  // of the last presentation control packet
    std::vector<cell_run> cells;
};

int32_t on_pci(void* user, const uint8_t* pci, int32_t count) {
    auto* s = static_cast<nav_state*>(user);
    // The last field read ends at byte 20; a shorter packet leaves the earlier times in place.
    if (count < 20) return 0;
    s->start_ptm = be32(pci + 12);
    s->end_ptm = be32(pci + 16);
    return 0;
}

// Search information: NV_PCK_LBN at 4, VOBU_EA at 8, VOB id at 24, cell id at 27.
int32_t on_dsi(void* user, const uint8_t* dsi, int32_t count) {
    auto* s = static_cast<nav_state*>(user);
    if (count < 28) return 0;
    // The end address counts from the VOBU's own first sector: 100 with an end address of 9 ends
    // at sector 109, inclusive.
    const uint32_t lbn = be32(dsi + 4), end = lbn + be32(dsi + 8);
    const uint32_t vob = uint32_t(dsi[24]) << 8 | dsi[25], cell = dsi[27];
    // Only the last run is compared, so a cell that returns after another one gets a second line.
    if (!s->cells.empty() && s->cells.back().vob_id == vob && s->cells.back().cell_id == cell) {
        cell_run& c = s->cells.back();
        c.last_sector = end;
        c.end_ptm = s->end_ptm;
        ++c.vobus;
    } else {
        s->cells.push_back(cell_run{vob, cell, lbn, end, s->start_ptm, s->end_ptm, 1});
    }
    return 0;
}

}  // namespace

int print_cells(mpgdmux_instance* inst) {
    nav_state state;
    mpgdmux_parser_settings settings{};
    settings.pci_callback = on_pci;
    settings.dsi_callback = on_dsi;
    settings.user_data = &state;
    const int32_t parser = mpegDemuxNewParser(inst, &settings);
    if (parser <= 0) return 1;
    // Starts as a failure value, so that a failed seek, which skips the loop, ends in the error
    // return below.
    int32_t pushed = 1;
    if (mpegDemuxSeek(inst, parser, 0) == 0) {
        do pushed = mpegDemuxPush(inst, parser);
        while (pushed > 2);
    }
    mpegDemuxFreeParser(inst, parser);
    if (pushed == 1 || pushed < 0) return 1;

    std::printf("\ncells (as read: VOB and cell ids, byte ranges and VOBU times of the navigation packs)\n");
    std::printf("  %-3s %-5s %-5s %-23s %-6s %-12s %-12s %s\n", "#", "vob", "cell", "bytes", "vobus", "start_ptm",
                "end_ptm", "duration");
    for (size_t i = 0; i < state.cells.size(); ++i) {
        const cell_run& c = state.cells[i];
        char range[48];
        // The last sector is inclusive, hence the 2047: sectors 0 to 9 print as 0-20479.
        std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(c.first_sector) * 2048,
                      static_cast<long long>(c.last_sector) * 2048 + 2047);
        // Subtracting as doubles gives a negative duration, not a huge unsigned one, when the end
        // time is below the start.
        std::printf("  %-3zu %-5u %-5u %-23s %-6d %-12u %-12u %.3f s\n", i, c.vob_id, c.cell_id, range, c.vobus,
                    c.start_ptm, c.end_ptm, (double(c.end_ptm) - double(c.start_ptm)) / 90000.0);
    }
    std::printf("  (the per-cell time stamp offsets are not part of the public records)\n");
    return 0;
}

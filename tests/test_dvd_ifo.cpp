// DVD-Video title sets opened from hand-built IFO images: what authoring tools
// rarely make (angle blocks, still cells, several VOB files, menus, names).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/dvd_cells.h"
#include "sources/source_names.h"
#include "support/dvd_test_set.h"

using namespace dvd_test;

namespace {

TEST(DvdIfo, AngleBlockOfThreeCellsFollowsTheChosenAngle) {
    angle_title_set set;
    const struct {
        int angle;
        std::vector<int64_t> starts;
    } cases[] = {
        {1, {0, 3, 12}},
        {2, {0, 6, 12}},
        {3, {0, 9, 12}},
        {4, {0, 12}},  // no such angle: only the cells outside the block
    };
    for (const auto& c : cases) {
        opened o(set.name(), settings(1, c.angle));
        ASSERT_EQ(o.result, 0) << "angle " << c.angle;
        file_info_struct info{};
        ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &info), 0);
        EXPECT_EQ(value(info.num_angles), 3);
        EXPECT_EQ(value(info.num_titles), 1);
        EXPECT_EQ(o.cell_starts(), c.starts) << "angle " << c.angle;
        EXPECT_TRUE(o.host.errors.empty());
    }
}

TEST(DvdIfo, CellsOfAnAngleJoinOnOneTimeLine) {
    angle_title_set set;
    opened o(set.name(), settings(1, 2));
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.inst->cell_count, 3);
    const cell_entry* cells = o.inst->cell_table;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cells[i].duration, 10 * FRAME_25);
        EXPECT_EQ(cells[i].start_time, 9000 * 300 + i * 10 * FRAME_25);
        EXPECT_EQ(cells[i].pts_offset, 0);  // each cell starts where the previous one ended
        EXPECT_EQ(cells[i].segment_index, 0);
        EXPECT_EQ(cells[i].end_pos, cells[i].start_pos + 3 * int64_t(SECTOR) - 1);
    }
}

TEST(DvdIfo, CellDurationFromBcdPlaybackTime) {
    const struct {
        int h, m, s, frames, code;
        int64_t ticks;
    } cases[] = {
        {0, 1, 0, 0, 1, 1500 * FRAME_25},        // 00:01:00 at 25 frames/s: 1,620,000,000
        {1, 2, 3, 24, 1, (3723 * 25 + 24) * FRAME_25},
        {0, 0, 10, 29, 3, (10 * 30 + 29) * int64_t(900900)},
        {0, 0, 10, 5, 0, 0},  // rate codes 0 and 2 give no duration
        {0, 0, 10, 5, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell_duration(bcd_time(c.h, c.m, c.s, c.frames, c.code).bytes), c.ticks)
            << c.h << ":" << c.m << ":" << c.s << "." << c.frames << " code " << c.code;
    }
    EXPECT_EQ(cell_duration(bcd_time(0, 1, 0, 0, 1).bytes), 1620000000);
}

TEST(DvdIfo, StillCellsAreNeverSelected) {
    scratch files;
    vob_writer vob;
    vob.add(2, 9000, 0x11);
    vob.add(2, 18000, 0x22);
    vob.add(2, 27000, 0x33);
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 2, 5, 0, 0xFF), make_cell(2, 2, 5), make_cell(4, 2, 5, 0, 10)};
    ifo.titles = {title};
    write_file(files.dir / "vts_01_1.vob", vob.data);
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    opened o(files.path("VTS_01_0.IFO"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.cell_starts(), (std::vector<int64_t>{2}));
    // The only cell is the first of the table: its own VOBU start gives the time line.
    EXPECT_EQ(o.inst->cell_table[0].start_time, 18000 * 300);
    EXPECT_EQ(o.inst->cell_table[0].pts_offset, 0);
}

TEST(DvdIfo, TitleSelectionAndOutOfRangeTitles) {
    two_title_set set;
    const struct {
        int title;
        std::vector<int64_t> starts;
        int title_after;
    } cases[] = {
        {1, {0}, 1},
        {2, {2, 4}, 2},
        {7, {0}, 1},  // above the title count: title 1, and the settings copy says so
        {0, {0}, 1},  // titles count from 1
    };
    for (const auto& c : cases) {
        opened o(set.name(), settings(c.title));
        ASSERT_EQ(o.result, 0) << "title " << c.title;
        file_info_struct info{};
        ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &info), 0);
        EXPECT_EQ(value(info.num_titles), 2);
        EXPECT_EQ(o.cell_starts(), c.starts) << "title " << c.title;
        EXPECT_EQ(o.inst->settings.dvd_title, c.title_after);
    }
}

TEST(DvdIfo, ACellThatRestartsItsTimeStampsGetsAnOffset) {
    two_title_set set;
    opened o(set.name(), settings(2));
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.inst->cell_count, 2);
    EXPECT_EQ(o.inst->cell_table[0].pts_offset, 0);
    EXPECT_EQ(o.inst->cell_table[1].start_time, 9000 * 300 + 5 * FRAME_25);
    EXPECT_EQ(o.inst->cell_table[1].pts_offset, 5 * FRAME_25);
}

// A crafted program chain table that names one 255-cell program chain again
// and again: up to the cap the title opens, each listing of a cell on the one
// time line (a cell without a navigation pack keeps the start time read
// before it); one cell more and it is refused.
TEST(DvdIfo, ATitleListingCellsManyTimesOpensUpToTheCellCap) {
    scratch files;
    vob_writer vob;
    vob.add(2, 9000, 0x11);                // cell A, sectors 0-1
    vob.add(2, 18000, 0x22);               // cell B, sectors 2-3
    video_pack(vob.data, 27000, 0x33);     // cell C, sector 4: no navigation pack
    write_file(files.dir / "vts_01_1.vob", vob.data);
    pgc chain;
    const cell cells[3] = {make_cell(0, 2, 5), make_cell(2, 2, 5), make_cell(4, 1, 5)};
    const uint32_t ptm[2] = {9000, 18000};
    const int order[4] = {0, 2, 1, 2};  // C after A, and after B
    for (int c = 0; c < 255; ++c) chain.cells.push_back(cells[order[c % 4]]);
    for (const bool one_more : {false, true}) {
        title_set ifo;
        ifo.titles = {chain};
        if (one_more) {
            pgc first;
            first.cells = {cells[0]};
            ifo.titles.insert(ifo.titles.begin(), first);
        }
        ifo.repeated_title_pointers = 256;  // 257 listings of the chain (the last PGC): 65,535 cells
        write_file(files.dir / "VTS_01_0.IFO", ifo.build());
        opened o(files.path("VTS_01_0.IFO"));
        if (one_more) {
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.host.error_texts(), std::vector<std::string>{"Too many cells in title 1 (more than 65535)"});
            continue;
        }
        ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.host.error_texts());
        ASSERT_EQ(o.inst->cell_count, MAX_TITLE_CELLS);
        uint32_t start_ptm = 0;
        for (int32_t i = 0; i < o.inst->cell_count; ++i) {
            const int which = order[(i % 255) % 4];
            if (which < 2) start_ptm = ptm[which];
            const cell_entry& e = o.inst->cell_table[i];
            ASSERT_EQ(e.start_pos, int64_t(cells[which].first) * int64_t(SECTOR)) << "cell " << i;
            ASSERT_EQ(e.start_time, 9000 * 300 + i * 5 * FRAME_25) << "cell " << i;
            ASSERT_EQ(e.pts_offset, e.start_time - int64_t(start_ptm) * 300) << "cell " << i;
        }
    }
}

// A cell's first navigation pack is looked for at the starts of its first
// NAV_PACK_SEARCH_SECTORS sectors only. Thousands of distinct cells that lie
// among video packs keep the start time read before them; a navigation pack a
// few sectors into a cell is found, also when the search runs past the end of
// the opener's read window; one just past the bound is not.
TEST(DvdIfo, CellStartTimesAreLookedForInTheCellsFirstSectors) {
    scratch files;
    vob_writer vob;
    const auto video_up_to = [&vob](uint32_t end) {
        while (vob.data.size() < end * SECTOR) video_pack(vob.data, 9000, 0x33);  // no navigation pack
    };
    vob.add(2, 9000, 0x11);  // A: sectors 0-1
    video_up_to(17);
    const uint32_t c = vob.add(2, 13500, 0x22);  // C: sectors 17-18
    video_up_to(130);
    const uint32_t b = vob.add(2, 18000, 0x44);  // B: sectors 130-131
    ASSERT_EQ(c, 17u);
    ASSERT_EQ(b, 130u);
    ASSERT_EQ(NAV_PACK_SEARCH_SECTORS, 16);  // the cells below are placed for this bound
    write_file(files.dir / "vts_01_1.vob", vob.data);

    struct listed {
        cell c;
        uint32_t ptm;  // the start time the cell is measured with
    };
    std::vector<listed> expected;
    title_set ifo;
    const auto add_chain = [&](const std::vector<listed>& cells) {
        pgc chain;
        for (const listed& l : cells) {
            chain.cells.push_back(l.c);
            expected.push_back(l);
        }
        ifo.titles.push_back(chain);
    };
    add_chain({{make_cell(0, 2, 5), 9000},
               {make_cell(2, 17, 5), 13500}});  // C is its 16th sector; the window read for A ends before it
    // 3,060 distinct cells between C and B, none reaching B.
    for (uint32_t k = 0; k < 12 * 255; k += 255) {
        std::vector<listed> chain;
        for (uint32_t j = k; j < k + 255; ++j) chain.push_back({make_cell(19 + j % 48, 1 + j / 48, 5), 13500});
        add_chain(chain);
    }
    add_chain({
        {make_cell(127, 5, 5), 18000},  // B is its fourth sector
        {make_cell(0, 2, 5), 9000},     // A again
        {make_cell(114, 18, 5), 9000},  // B is its 17th sector
        {make_cell(130, 2, 5), 18000},
    });
    ifo.last_vobu = b;
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());

    opened o(files.path("VTS_01_0.IFO"));
    ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.host.error_texts());
    ASSERT_EQ(o.inst->cell_count, int32_t(expected.size()));
    for (int32_t i = 0; i < o.inst->cell_count; ++i) {
        const cell_entry& e = o.inst->cell_table[i];
        ASSERT_EQ(e.start_pos, int64_t(expected[size_t(i)].c.first) * int64_t(SECTOR)) << "cell " << i;
        ASSERT_EQ(e.start_time, 9000 * 300 + i * 5 * FRAME_25) << "cell " << i;
        ASSERT_EQ(e.pts_offset, e.start_time - int64_t(expected[size_t(i)].ptm) * 300) << "cell " << i;
    }
}

TEST(DvdIfo, CatalogueFromAttributesAndFirstPgcStreamControls) {
    scratch files;
    vob_writer vob;
    vob.add(2, 9000, 0x11);
    title_set ifo;
    // AC-3, MPEG, LPCM, a mode that is not carried, DTS, SDDS, MPEG-2 audio with extension.
    ifo.audio_modes = {0, 2, 4, 1, 6, 7, 3};
    ifo.subpictures = 2;
    pgc title;
    title.cells = {make_cell(0, 2, 5)};
    title.audio_control = {0x8300, 0x8100, 0x8000, 0x8400, 0x8200, 0x8500, 0x8600};
    title.sub_control = {0x80000000, 0x80050200};
    ifo.titles = {title};
    write_file(files.dir / "vts_01_1.vob", vob.data);
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    opened o(files.path("VTS_01_0.IFO"));
    ASSERT_EQ(o.result, 0);

    file_info_struct file{};
    ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &file), 0);
    EXPECT_EQ(value(file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(value(file.num_programs), 1);
    EXPECT_EQ(value(file.file_size), int64_t(vob.data.size()));
    program_info_struct program{};
    ASSERT_EQ(mpegDemuxGetProgramInfo(o.inst, &program, 0), 0);
    const struct {
        int kind, stream_id, substream_id;
    } expected[] = {
        {STREAM_KIND_VIDEO, 0xE0, 0},       {STREAM_KIND_AC3, 0xBD, 0x83},  {STREAM_KIND_MPEG_AUDIO, 0xC1, 0},
        {STREAM_KIND_DVD_LPCM, 0xBD, 0xA0}, {STREAM_KIND_DTS, 0xBD, 0x8A},  {STREAM_KIND_SDDS, 0xBD, 0x95},
        {STREAM_KIND_MPEG_AUDIO, 0xC6, 0},  {STREAM_KIND_SUBPICTURE, 0xBD, 0x20}, {STREAM_KIND_SUBPICTURE, 0xBD, 0x25},
    };
    ASSERT_EQ(program.num_streams, int32_t(std::size(expected)));
    for (int i = 0; i < program.num_streams; ++i) {
        stream_info_struct s{};
        ASSERT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 0, i), 0);
        EXPECT_EQ(value(s.stream_kind), expected[i].kind) << "stream " << i;
        EXPECT_EQ(value(s.stream_id), expected[i].stream_id) << "stream " << i;
        EXPECT_EQ(value(s.substream_id), expected[i].substream_id) << "stream " << i;
    }
}

TEST(DvdIfo, SeveralVobFilesUpToTheFirstMissingOne) {
    scratch files;
    vob_writer vob;
    for (int i = 0; i < 4; ++i) vob.add(3, 9000 + 3600 * 10 * i, uint8_t(0x11 * (i + 1)));
    const bytes first(vob.data.begin(), vob.data.begin() + 6 * SECTOR);
    const bytes second(vob.data.begin() + 6 * SECTOR, vob.data.end());
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 3, 10), make_cell(3, 3, 10), make_cell(6, 3, 10), make_cell(9, 3, 10)};
    ifo.titles = {title};
    ifo.last_vobu = 9;
    write_file(files.dir / "vts_01_1.vob", first);
    write_file(files.dir / "vts_01_2.vob", second);
    write_file(files.dir / "vts_01_4.vob", second);  // after a gap: not part of the set
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    {
        opened o(files.path("VTS_01_0.IFO"));
        ASSERT_EQ(o.result, 0);
        ASSERT_EQ(o.inst->segment_count, 2);
        EXPECT_EQ(o.inst->total_size, int64_t(vob.data.size()));
        ASSERT_EQ(o.inst->cell_count, 4);
        const int32_t segments[] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(o.inst->cell_table[i].segment_index, segments[i]) << "cell " << i;
            EXPECT_EQ(o.inst->cell_table[i].pts_offset, 0) << "cell " << i;  // VOBU times read across the files
        }
    }
    // The last VOBU lies beyond the files found: by far, and by two sectors.
    // A set one sector short of it is taken (the files end with what they hold).
    const uint32_t sectors = uint32_t(vob.data.size() / SECTOR);
    for (uint32_t last : {30u, sectors + 2, sectors + 1}) {
        ifo.last_vobu = last;
        write_file(files.dir / "VTS_01_0.IFO", ifo.build());
        opened o(files.path("VTS_01_0.IFO"));
        if (last == sectors + 1) {
            EXPECT_EQ(o.result, 0) << "last VOBU at sector " << last;
            continue;
        }
        EXPECT_EQ(o.result, 1) << "last VOBU at sector " << last;
        EXPECT_EQ(o.host.error_texts(), (std::vector<std::string>{"Not all VTS_01_*.VOB files were found"}));
    }
}

TEST(DvdIfo, MenuOrTitlesOfTitleSetThree) {
    scratch files;
    vob_writer menu_vob, title_vob;
    menu_vob.add(2, 9000, 0x66);
    title_vob.add(2, 9000, 0x77);
    title_vob.add(2, 18000, 0x78);
    title_set ifo;
    pgc title, menu, other_language;
    title.cells = {make_cell(0, 2, 5), make_cell(2, 2, 5)};
    menu.cells = {make_cell(0, 2, 5)};
    other_language.cells = {make_cell(1, 1, 5)};
    ifo.titles = {title};
    ifo.menu_units = {{menu}, {other_language}};
    write_file(files.dir / "vts_03_0.vob", menu_vob.data);
    write_file(files.dir / "vts_03_1.vob", title_vob.data);
    write_file(files.dir / "VTS_03_0.IFO", ifo.build());
    const struct {
        int menu, language;
        std::string vob;
        std::vector<int64_t> starts;
    } cases[] = {
        {0, 0, "vts_03_1.vob", {0, 2}},
        {1, 0, "vts_03_0.vob", {0}},
        {1, 1, "vts_03_0.vob", {1}},
        {1, 5, "vts_03_0.vob", {0}},  // no such language unit: the first
    };
    for (const auto& c : cases) {
        opened o(files.path("VTS_03_0.IFO"), settings(1, 1, c.menu, c.language));
        ASSERT_EQ(o.result, 0) << "menu " << c.menu;
        EXPECT_EQ(o.inst->title_set_number, 3);
        ASSERT_EQ(o.inst->segment_count, 1);
        EXPECT_EQ(static_cast<const char*>(o.inst->segments[0].name), files.path(c.vob));
        EXPECT_EQ(o.cell_starts(), c.starts) << "menu " << c.menu << " language " << c.language;
        file_info_struct info{};
        mpegDemuxGetFileInfo(o.inst, &info);
        EXPECT_EQ(value(info.num_titles), 1);
    }
}

TEST(DvdIfo, UpperCaseVobNamesWhenTheLowerCaseOnesDoNotExist) {
    scratch files;
    vob_writer vob;
    vob.add(2, 9000, 0x11);
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 2, 5)};
    ifo.titles = {title};
    write_file(files.dir / "VTS_01_1.VOB", vob.data);
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    {
        opened o(files.path("VTS_01_0.IFO"));
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(static_cast<const char*>(o.inst->segments[0].name), files.path("VTS_01_1.VOB"));
    }
    // With both present the lower-case name is the one used.
    write_file(files.dir / "vts_01_1.vob", vob.data);
    opened o(files.path("VTS_01_0.IFO"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(static_cast<const char*>(o.inst->segments[0].name), files.path("vts_01_1.vob"));
}

TEST(DvdIfo, WideNameOpensTheSameTitleSet) {
    angle_title_set set;
    const std::string narrow = set.name();
    std::u16string wide(narrow.begin(), narrow.end());  // the scratch path is ASCII
    test_host host;
    mpgdmux_instance* inst = host.create(settings(1, 3));
    ASSERT_EQ(mpegDemuxOpenW(inst, 0, reinterpret_cast<const uint16_t*>(wide.c_str())), 0);
    ASSERT_EQ(inst->segment_count, 1);
    EXPECT_EQ(inst->segments[0].wide, 1);
    const std::string vob = set.files.path("vts_01_1.vob");
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(inst->segments[0].name)),
              std::u16string(vob.begin(), vob.end()));
    EXPECT_EQ(inst->cell_count, 3);
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(DvdIfo, FolderEndsAtTheLastSlashOrBackslash) {
    const struct {
        const char* name;
        int32_t folder;
    } cases[] = {
        {"VTS_01_0.IFO", 0},           {"/dvd/VIDEO_TS/VTS_01_0.IFO", 14}, {"C:\\DVD\\VTS_01_0.IFO", 7},
        {"a/b\\VTS_01_0.IFO", 4},      {"a\\b/VTS_01_0.IFO", 4},           {"dir/", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_length(c.name, 0), c.folder) << c.name;
        std::u16string wide(c.name, c.name + std::strlen(c.name));
        EXPECT_EQ(folder_length(wide.c_str(), 1), c.folder) << c.name;
    }
    // A backslash folder on this platform is part of a file name, and the VOB
    // names are formed in the same folder.
    scratch files;
    vob_writer vob;
    vob.add(2, 9000, 0x11);
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 2, 5)};
    ifo.titles = {title};
    write_file(files.dir / "disc\\vts_01_1.vob", vob.data);
    write_file(files.dir / "disc\\VTS_01_0.IFO", ifo.build());
    opened o(files.path("disc\\VTS_01_0.IFO"));
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.host.errors.empty());
}


}  // namespace

namespace {

// A navigation pack whose pack header carries `stuffing` bytes (the padding
// at the sector's end gives them back).
bytes nav_pack_with_stuffing(uint32_t lbn, uint32_t start_ptm, uint8_t stuffing) {
    bytes s;
    nav_pack(s, lbn, start_ptm);
    s[13] = uint8_t(0xF8 | stuffing);
    s.insert(s.begin() + 14, stuffing, 0xFF);
    const size_t padding = 14 + stuffing + 6 + 980 + 6 + 1018;  // the padding packet after the DSI
    const uint32_t length = uint32_t(SECTOR - padding - 6);
    s[padding + 4] = uint8_t(length >> 8);
    s[padding + 5] = uint8_t(length);
    s.resize(SECTOR);
    return s;
}

// A sector that looks like a navigation pack but whose private stream 2
// packet is not the presentation control one (substream 1).
bytes private_stream_2_not_pci(uint32_t start_ptm) {
    bytes s;
    nav_pack(s, 0, start_ptm);
    s[14 + 6] = 0x01;
    return s;
}

}  // namespace

// Which sector gives the second cell its start time: it keeps the first
// cell's (9000) when it holds no navigation pack of its own, however the
// sectors after it look.
TEST(DvdIfo, OnlyTheCellsOwnNavigationPackGivesItsStartTime) {
    const struct {
        const char* name;
        bytes second_cell;   // its one sector
        uint32_t ptm;        // the start time it is measured with
    } cases[] = {
        {"video only, the next VOBU right behind", [] { bytes s; video_pack(s, 18000, 0x22); return s; }(), 9000},
        {"pack header stuffing of 4 bytes", nav_pack_with_stuffing(2, 18000, 4), 18000},
        {"pack header stuffing of 7 bytes", nav_pack_with_stuffing(2, 18000, 7), 18000},
        {"private stream 2 that is not PCI", private_stream_2_not_pci(18000), 9000},
    };
    for (const auto& c : cases) {
        scratch files;
        vob_writer vob;
        vob.add(2, 9000, 0x11);           // sectors 0-1
        vob.data.insert(vob.data.end(), c.second_cell.begin(), c.second_cell.end());  // sector 2
        vob.add(2, 27000, 0x33);          // sectors 3-4: the next VOBU
        write_file(files.dir / "vts_01_1.vob", vob.data);
        title_set ifo;
        pgc title;
        title.cells = {make_cell(0, 2, 5), make_cell(2, 1, 5), make_cell(3, 2, 5)};
        ifo.titles = {title};
        ifo.last_vobu = 3;
        write_file(files.dir / "VTS_01_0.IFO", ifo.build());
        opened o(files.path("VTS_01_0.IFO"));
        ASSERT_EQ(o.result, 0) << c.name;
        ASSERT_EQ(o.inst->cell_count, 3) << c.name;
        const cell_entry& e = o.inst->cell_table[1];
        EXPECT_EQ(e.pts_offset, e.start_time - int64_t(c.ptm) * 300) << c.name;
    }
}

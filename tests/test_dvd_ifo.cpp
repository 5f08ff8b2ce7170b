// DVD-Video title sets opened from hand-built IFO images: what authoring tools
// rarely make (angle blocks, still cells, several VOB files, damaged tables,
// scrambled packets) and every message of the opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/instance.h"
#include "sources/dvd_cells.h"
#include "sources/source_names.h"
#include "support/dvd_images.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using namespace dvd_images;

namespace {

// Fields of the packed boundary records, copied out before gtest takes references.
template <typename T>
T value(T field) {
    return field;
}

constexpr int64_t FRAME_25 = 1080000;  // one frame at 25 frames/s, 27 MHz

struct scratch {
    fs::path dir;
    scratch() {
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("mpgdmux_dvd_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(dir);
    }
    ~scratch() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// VOBUs laid one after the other; each returns its first sector.
struct vob_writer {
    bytes data;
    uint32_t add(uint32_t sectors, uint32_t start_ptm, uint8_t fill, uint8_t scrambling = 0) {
        const uint32_t lbn = uint32_t(data.size() / SECTOR);
        vobu(data, lbn, start_ptm, sectors, fill, scrambling);
        return lbn;
    }
};

cell make_cell(uint32_t first, uint32_t sectors, int frames, uint8_t block_mode = 0, uint8_t still = 0) {
    cell c;
    c.first = first;
    c.last_start = first;
    c.last_end = first + sectors - 1;
    c.block_mode = block_mode;
    c.still = still;
    c.time = bcd_time(0, 0, 0, frames, 1);
    return c;
}

struct opened {
    test_host host;
    mpgdmux_instance* inst = nullptr;
    int32_t result = 1;

    opened(const std::string& name, mpgdmux_settings settings) {
        inst = host.create(settings);
        result = mpegDemuxOpen(inst, 0, name.c_str());
    }
    opened(const std::string& name) : opened(name, test_host{}.system_files()) {}
    ~opened() {
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }
    std::vector<int64_t> cell_starts() const {
        std::vector<int64_t> out;
        for (int32_t i = 0; i < inst->cell_count; ++i) out.push_back(inst->cell_table[i].start_pos / int64_t(SECTOR));
        return out;
    }
};

mpgdmux_settings settings(int title = 1, int angle = 1, int menu = 0, int language = 0) {
    mpgdmux_settings s = test_host{}.system_files();
    s.dvd_title = title;
    s.dvd_angle = angle;
    s.dvd_menu = menu;
    s.dvd_menu_language = language;
    return s;
}

// A title set with one title of five cells: two plain cells around an angle
// block of three. All cells last 10 frames; the block's cells share a time range.
struct angle_title_set {
    scratch files;
    title_set ifo;
    angle_title_set() {
        vob_writer vob;
        vob.add(3, 9000, 0x11);
        for (int angle = 0; angle < 3; ++angle) vob.add(3, 45000, uint8_t(0x22 + angle));
        vob.add(3, 81000, 0x55);
        pgc title;
        title.audio_control = {0x8000};
        title.cells = {make_cell(0, 3, 10), make_cell(3, 3, 10, 1), make_cell(6, 3, 10, 2), make_cell(9, 3, 10, 3),
                       make_cell(12, 3, 10)};
        ifo.audio_modes = {0};
        ifo.titles = {title};
        ifo.last_vobu = 12;
        write_file(files.dir / "vts_01_1.vob", vob.data);
        write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    }
    std::string name() const { return files.path("VTS_01_0.IFO"); }
};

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

// Two titles; the second one's second cell restarts its time stamps.
struct two_title_set {
    scratch files;
    title_set ifo;
    two_title_set() {
        vob_writer vob;
        vob.add(2, 9000, 0x11);
        vob.add(2, 9000, 0x22);
        vob.add(2, 9000, 0x33);
        pgc one, two;
        one.title = 1;
        one.cells = {make_cell(0, 2, 5)};
        two.title = 2;
        two.cells = {make_cell(2, 2, 5), make_cell(4, 2, 5)};
        ifo.titles = {one, two};
        write_file(files.dir / "vts_01_1.vob", vob.data);
        write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    }
    std::string name() const { return files.path("VTS_01_0.IFO"); }
};

// Reads the video of a title set from `position` to the end; the bytes delivered.
bytes video_from(const std::string& ifo, mpgdmux_settings s, int64_t position) {
    test_host host;
    mpgdmux_instance* inst = host.create(s);
    bytes out_bytes;
    if (mpegDemuxOpen(inst, 0, ifo.c_str()) == 0) {
        const mpgdmux_parser_settings none{};
        const int32_t parser = mpegDemuxNewParser(inst, &none);
        memory_output out;
        mpgdmux_stream_settings video{0, 0, out.get()};
        EXPECT_EQ(mpegDemuxAddStream(inst, parser, &video), 0);
        mpegDemuxSeek(inst, parser, position);
        int64_t pushed = 0;
        for (int guard = 0; guard < 10000 && (pushed = mpegDemuxPush(inst, parser)) > 2; ++guard) {
        }
        EXPECT_TRUE(pushed == 0 || pushed == 2) << pushed;  // the end of the data
        mpegDemuxFreeParser(inst, parser);
        out_bytes = out.data;
    }
    EXPECT_TRUE(host.errors.empty()) << ::testing::PrintToString(host.error_texts());
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return out_bytes;
}

// The payload fill bytes of the video packs, in delivery order, one per pack.
std::vector<uint8_t> pack_fills(const bytes& video) {
    std::vector<uint8_t> fills;
    const size_t payload = SECTOR - 14 - 6 - 3 - 5;
    for (size_t at = 0; at < video.size(); at += payload) fills.push_back(video[at]);
    return fills;
}

TEST(DvdIfo, ReadingFollowsTheSelectedCellsFromAnySeekPosition) {
    angle_title_set set;  // cells of 3 sectors: 0 plain (0x11), 3/6/9 angles 1-3 (0x22-0x24), 12 plain (0x55)
    const int64_t sector = int64_t(SECTOR);
    const struct {
        int angle;
        int64_t position;
        std::vector<uint8_t> fills;
    } cases[] = {
        {2, 0, {0x11, 0x11, 0x23, 0x23, 0x55, 0x55}},
        {3, 0, {0x11, 0x11, 0x24, 0x24, 0x55, 0x55}},
        {2, 4 * sector, {0x23, 0x23, 0x55, 0x55}},      // inside angle 1: on at the next selected cell
        {2, 3 * sector - 1, {0x23, 0x23, 0x55, 0x55}},  // the last byte of cell 0
        {2, 10 * sector, {0x55, 0x55}},                 // inside angle 3
        {2, 7 * sector + 40, {0x23, 0x55, 0x55}},       // inside a packet of the selected cell
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack_fills(video_from(set.name(), settings(1, c.angle), c.position)), c.fills)
            << "angle " << c.angle << " from " << c.position;
    }
    // After the last cell of the title there is nothing more to read.
    two_title_set titles;
    EXPECT_EQ(video_from(titles.name(), settings(1), 3 * sector).size(), 0u);
    EXPECT_EQ(pack_fills(video_from(titles.name(), settings(2), 0)), (std::vector<uint8_t>{0x22, 0x33}));
}

// An interleaved angle block: the two angles' units alternate in the file,
// and reading an angle jumps from each of its units to its next one through
// the search information of the unit's navigation pack.
TEST(DvdIfo, InterleavedUnitsOfAnAngleAreFollowed) {
    scratch files;
    bytes vob;
    auto unit = [&vob](uint32_t lbn, uint8_t fill, uint32_t next) {
        nav_pack(vob, lbn, 9000, ilvu_info{0x70, 2, next});
        video_pack(vob, 9000, fill);
    };
    vobu(vob, 0, 9000, 2, 0x11);  // sectors 0-1: a plain cell
    unit(2, 0x21, 4);             // angle 1, first unit; its next unit at 2 + 4
    unit(4, 0x31, 4);             // angle 2, first unit
    unit(6, 0x22, 0);             // angle 1, last unit
    unit(8, 0x32, 0);             // angle 2, last unit
    vobu(vob, 10, 9000, 2, 0x55);  // sectors 10-11: a plain cell
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 2, 5), make_cell(2, 6, 5, 1), make_cell(4, 6, 5, 3), make_cell(10, 2, 5)};
    ifo.titles = {title};
    write_file(files.dir / "vts_01_1.vob", vob);
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    const std::string name = files.path("VTS_01_0.IFO");
    EXPECT_EQ(pack_fills(video_from(name, settings(1, 1), 0)), (std::vector<uint8_t>{0x11, 0x21, 0x22, 0x55}));
    EXPECT_EQ(pack_fills(video_from(name, settings(1, 2), 0)), (std::vector<uint8_t>{0x11, 0x31, 0x32, 0x55}));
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

TEST(DvdIfo, CatalogueFromAttributesAndFirstPgcStreamControls) {
    scratch files;
    vob_writer vob;
    vob.add(2, 9000, 0x11);
    title_set ifo;
    // AC-3, MPEG, LPCM, a mode that is not carried, DTS, SDDS.
    ifo.audio_modes = {0, 2, 4, 1, 6, 7};
    ifo.subpictures = 2;
    pgc title;
    title.cells = {make_cell(0, 2, 5)};
    title.audio_control = {0x8300, 0x8100, 0x8000, 0x8400, 0x8200, 0x8500};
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
        {STREAM_KIND_SUBPICTURE, 0xBD, 0x20}, {STREAM_KIND_SUBPICTURE, 0xBD, 0x25},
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
    // The last VOBU lies beyond the files found.
    ifo.last_vobu = 30;
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    opened o(files.path("VTS_01_0.IFO"));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.host.error_texts(), (std::vector<std::string>{"Not all VTS_01_*.VOB files were found"}));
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

// --- messages ---

enum class damage {
    none,
    too_small,
    no_ifo,
    unknown_identifier,
    rtr,
    bad_title_set_number,
    no_title_vobs,
    pgcit_outside,
    ptt_outside,
    pgc_outside,
    cells_outside,
    admap_outside,
    no_vob,
    scrambled,
    no_video,
    no_menu,
    vmg_without_menu,
    no_position_table,
    only_still_cells,
};

struct message_case {
    damage what;
    int menu;
    const char* message;  // null: the open fails without a message
};

void prepare(const scratch& files, damage what, std::string* ifo_name) {
    vob_writer vob;
    vob.add(2, 9000, 0x11, what == damage::scrambled ? 1 : 0);
    vob.add(2, 18000, 0x12);
    if (what == damage::no_video) {
        vob.data.clear();
        nav_pack(vob.data, 0, 9000);
        nav_pack(vob.data, 1, 9000);
    }
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 2, 5, 0, what == damage::only_still_cells ? 0xFF : 0), make_cell(2, 2, 5)};
    if (what == damage::only_still_cells) title.cells[1].still = 1;
    title.position_table = what != damage::no_position_table;
    ifo.titles = {title};
    ifo.last_vobu = 2;
    if (what == damage::unknown_identifier) ifo.identifier = "DVDVIDEO-XYZ";
    if (what == damage::rtr) ifo.identifier = "DVD_RTR_VMG0";
    if (what == damage::vmg_without_menu) ifo.identifier = "DVDVIDEO-VMG";
    if (what == damage::no_title_vobs) ifo.title_vobs = 0;
    bytes image = ifo.build();
    const uint32_t far = 0x00100000;  // a sector far beyond the image
    switch (what) {
        case damage::too_small: image.resize(2047); break;
        case damage::pgcit_outside: put32(image, 0xCC, far); break;
        case damage::ptt_outside: put32(image, 0xC8, far); break;
        case damage::pgc_outside: put32(image, size_t(ifo.pgcit_sector) * SECTOR + 12, 0x7ffffff0); break;
        case damage::cells_outside: {
            const size_t pgc = size_t(ifo.pgcit_sector) * SECTOR + 16;
            put16(image, pgc + 0xE8, 0xFFF0);
            break;
        }
        case damage::admap_outside: put32(image, 0xE4, far); break;
        case damage::vmg_without_menu: put32(image, 0xC8, 0); break;
        default: break;
    }
    *ifo_name = what == damage::bad_title_set_number ? "VTS_A1_0.IFO" : "VTS_01_0.IFO";
    if (what == damage::vmg_without_menu) *ifo_name = "VIDEO_TS.IFO";
    if (what != damage::no_ifo) write_file(files.dir / *ifo_name, image);
    if (what != damage::no_vob) {
        write_file(files.dir / "vts_01_1.vob", vob.data);
        write_file(files.dir / "video_ts.vob", vob.data);
    }
    *ifo_name = files.path(*ifo_name);
}

TEST(DvdIfo, EveryFailureGivesItsMessage) {
    const message_case cases[] = {
        {damage::too_small, 0, "IFO file is too small"},
        {damage::no_ifo, 0, "IFO file not found"},
        {damage::unknown_identifier, 0, "Unknown IFO file"},
        {damage::rtr, 0, "VRO not yet implemented"},
        {damage::bad_title_set_number, 0, "The IFO file name does not hold a title set number (VTS_nn_0.IFO)"},
        {damage::no_title_vobs, 0, "No VTS's present in the IFO file"},
        {damage::pgcit_outside, 0, "No VTS present in the IFO file"},
        {damage::ptt_outside, 0, "No VTS present in the IFO file"},
        {damage::pgc_outside, 0, "No VTS present in the IFO file"},
        {damage::cells_outside, 0, "No VTS present in the IFO file"},
        {damage::admap_outside, 0, "No VTS present in the IFO file"},
        {damage::no_vob, 0, "(the missing VOB name)"},
        {damage::scrambled, 0, "Encrypted files are not supported"},
        {damage::no_video, 0, "Encrypted files are not supported"},
        {damage::no_menu, 1, "No VTSM present in the IFO file"},
        {damage::vmg_without_menu, 0, "No VMGM present in the IFO file"},
        {damage::no_position_table, 0, nullptr},
        {damage::only_still_cells, 0, nullptr},
    };
    for (const auto& c : cases) {
        scratch files;
        std::string name;
        prepare(files, c.what, &name);
        opened o(name, settings(1, 1, c.menu));
        EXPECT_EQ(o.result, 1) << "case " << int(c.what);
        std::string expected = c.message ? c.message : "";
        if (c.what == damage::no_vob) expected = "Unable to get the file size of file " + files.path("vts_01_1.vob");
        const std::vector<std::string> messages =
            c.message ? std::vector<std::string>{expected} : std::vector<std::string>{};
        EXPECT_EQ(o.host.error_texts(), messages) << "case " << int(c.what);
        file_info_struct info{};
        EXPECT_NE(mpegDemuxGetFileInfo(o.inst, &info), 0);  // nothing is open after a failure
    }
    // The undamaged set opens.
    scratch files;
    std::string name;
    prepare(files, damage::none, &name);
    opened o(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.host.errors.empty());
}

// Damaged copies of a good image: every open must stay inside the image (the
// sanitizer build checks the reads) and release what it took.
TEST(DvdIfo, DamagedImagesNeverReadOutsideTheFile) {
    angle_title_set set;
    const bytes good = set.ifo.build();
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        bytes image = good;
        const int flips = 1 + int(random() % 8);
        for (int f = 0; f < flips; ++f) {
            // Mostly the header words and tables, sometimes anywhere.
            const size_t at = (random() % 2) ? 0xC0 + random() % 0x40 : random() % image.size();
            image[at] = uint8_t(random());
        }
        if (round % 7 == 0) image.resize(2048 + random() % (image.size() - 2048));
        write_file(set.files.dir / "VTS_01_0.IFO", image);
        opened o(set.name(), settings(1 + int(random() % 3), 1 + int(random() % 3), int(random() % 2)));
        EXPECT_LE(o.host.errors.size(), 1u);
    }
}

}  // namespace

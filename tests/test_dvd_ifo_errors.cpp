// Every message of the DVD-Video opener, and damaged IFO images that must
// never make it read outside the file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/dvd_test_set.h"

using namespace dvd_test;

namespace {

// --- messages ---

enum class damage {
    // Failures print these values as numbers counted from here: "case 3" is unknown_identifier.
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
    no_program_chain,
    no_cells,
    other_angle_only,
    too_many_cells,
    menu_only_still_cells,
};

// The defaults suit most rows; a row adds title or angle only when its message depends on them.
struct message_case {
    damage what;
    int menu;
    const char* message;
    int title = 1;
    int angle = 1;
};

// Applies the damage in three stages: to the model before build(), to bytes of the finished image,
// then to the names and the set of files written. On return *ifo_name holds the full path, even
// when no IFO was written.
void prepare(const scratch& files, damage what, std::string* ifo_name) {
    vob_writer vob;
    vob.add(2, 9000, 0x11, what == damage::scrambled ? 1 : 0);
    vob.add(2, 18000, 0x12);
    if (what == damage::no_video) {
        // Navigation packs alone: the VOB is readable but has no video pack to examine.
        vob.data.clear();
        nav_pack(vob.data, 0, 9000);
        nav_pack(vob.data, 1, 9000);
    }
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 2, 5, 0, what == damage::only_still_cells ? 0xFF : 0), make_cell(2, 2, 5)};
    // Both cells must be still to get the message, one with 0xFF and one with 1; a single normal
    // cell would leave something to read.
    if (what == damage::only_still_cells) title.cells[1].still = 1;
    title.position_table = what != damage::no_position_table;
    title.playback_table = what != damage::no_cells;
    // The two cells form one angle block, first (1) and last (3), so it offers angles 1 and 2 and
    // a request for angle 3 finds nothing.
    if (what == damage::other_angle_only) title.cells = {make_cell(0, 2, 5, 1), make_cell(2, 2, 5, 3)};
    if (what == damage::too_many_cells) {
        // 258 search pointers naming one program chain of 255 cells: 65,790 cells.
        title.cells.clear();
        // Alternating between sectors 0 and 2 keeps each cell inside the four-sector VOB, so the
        // count is the only thing wrong.
        for (int c = 0; c < 255; ++c) title.cells.push_back(make_cell(c % 2 ? 2 : 0, 2, 5));
        // With the title's own pointer this makes 258. One fewer would give 257 * 255 = 65,535
        // cells, exactly the limit and no error.
        ifo.repeated_title_pointers = 257;
    }
    if (what == damage::no_program_chain) ifo.title_count = 2;  // title 2 is counted but has no PGC
    if (what == damage::menu_only_still_cells) {
        pgc menu;
        menu.cells = {make_cell(0, 2, 5, 0, 0xFF)};
        ifo.menu_units = {{menu}};
    }
    ifo.titles = {title};
    ifo.last_vobu = 2;
    if (what == damage::unknown_identifier) ifo.identifier = "DVDVIDEO-XYZ";
    if (what == damage::rtr) ifo.identifier = "DVD_RTR_VMG0";
    if (what == damage::vmg_without_menu) ifo.identifier = "DVDVIDEO-VMG";
    if (what == damage::no_title_vobs) ifo.title_vobs = 0;
    bytes image = ifo.build();
    // In bytes this is 2^20 * 2,048 = 2^31, one more than a signed 32-bit offset can hold.
    const uint32_t far = 0x00100000;  // a sector far beyond the image
    switch (what) {
        case damage::too_small: image.resize(2047); break;
        case damage::pgcit_outside: put32(image, 0xCC, far); break;
        case damage::ptt_outside: put32(image, 0xC8, far); break;
        // Close to the signed 32-bit maximum: adding just 16 to it already overflows that type.
        case damage::pgc_outside: put32(image, size_t(ifo.pgcit_sector) * SECTOR + 12, 0x7ffffff0); break;
        case damage::cells_outside: {
            // The table's 8-byte header and its single 8-byte search pointer put the PGC at 16;
            // more titles would move it.
            const size_t pgc = size_t(ifo.pgcit_sector) * SECTOR + 16;
            put16(image, pgc + 0xE8, 0xFFF0);
            break;
        }
        case damage::admap_outside: put32(image, 0xE4, far); break;
        // In a video manager this word locates the menu table, and zero means there is none. It
        // fits only together with the VMG identifier and file name.
        case damage::vmg_without_menu: put32(image, 0xC8, 0); break;
        default: break;
    }
    *ifo_name = what == damage::bad_title_set_number ? "VTS_A1_0.IFO" : "VTS_01_0.IFO";
    if (what == damage::vmg_without_menu) *ifo_name = "VIDEO_TS.IFO";
    if (what != damage::no_ifo) write_file(files.dir / *ifo_name, image);
    if (what != damage::no_vob) {
        // One VOB serves as menu, title and manager VOB, so the chosen domain never fails for want
        // of a file.
        write_file(files.dir / "vts_01_0.vob", vob.data);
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
        {damage::no_position_table, 0, "No cell position table for title 1 in the IFO file"},
        {damage::only_still_cells, 0, "Only still cells in title 1"},
        {damage::no_program_chain, 0, "No program chain for title 2 in the IFO file", 2},
        {damage::no_cells, 0, "No cell in the program chains of title 1"},
        {damage::other_angle_only, 0, "No cell of angle 3 in title 1", 1, 3},
        {damage::too_many_cells, 0, "Too many cells in title 1 (more than 65535)"},
        {damage::menu_only_still_cells, 1, "Only still cells in the title set menu"},
    };
    for (const auto& c : cases) {
        scratch files;
        std::string name;
        prepare(files, c.what, &name);
        opened o(name, settings(c.title, c.angle, c.menu));
        EXPECT_EQ(o.result, 1) << "case " << int(c.what);
        std::string expected = c.message;
        // The path depends on the scratch directory, so the table holds a placeholder. The name is
        // lower case, as prepare() writes the VOBs.
        if (c.what == damage::no_vob) expected = "Unable to get the file size of file " + files.path("vts_01_1.vob");
        // Comparing the whole list also rejects a second message after the right one.
        EXPECT_EQ(o.host.error_texts(), std::vector<std::string>{expected}) << "case " << int(c.what);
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
    // A fixed seed lets a failing round be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        // Starts from the good image again, so damage does not pile up over the rounds.
        bytes image = good;
        const int flips = 1 + int(random() % 8);
        for (int f = 0; f < flips; ++f) {
            // Mostly the header words and tables, sometimes anywhere.
            const size_t at = (random() % 2) ? 0xC0 + random() % 0x40 : random() % image.size();
            image[at] = uint8_t(random());
        }
        // Keeps at least 2,048 bytes, so a cut image gets past the size check and its tables end
        // early instead.
        if (round % 7 == 0) image.resize(2048 + random() % (image.size() - 2048));
        write_file(set.files.dir / "VTS_01_0.IFO", image);
        opened o(set.name(), settings(1 + int(random() % 3), 1 + int(random() % 3), int(random() % 2)));
        // The result is left open because some damage is harmless, such as a byte replaced by its
        // own value.
        EXPECT_LE(o.host.errors.size(), 1u);
    }
}


}  // namespace

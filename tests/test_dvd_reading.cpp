// Reading hand-built DVD-Video title sets: the selected cells from any seek
// position, and interleaved angle units followed through their navigation packs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dvd_test_set.h"
#include "support/run_command.h"

using namespace dvd_test;

namespace {

// How a host reads a title: the push loop of docs/delivery.md after a seek
// or without one, or pull delivery without a seek.
enum class reading { seek_and_push, push, pull };

// The push loop of docs/delivery.md, which must end at the end of the data.
void push_to_end(mpgdmux_instance* inst, int32_t parser) {
    int32_t r = 0, previous = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        r = mpegDemuxPush(inst, parser);
        if (r == 0 || (r == 2 && previous == 2)) return;  // the source ended
        if (r == -1 || (r == 1 && previous == 1)) break;
        previous = r;
    }
    ADD_FAILURE() << "the push loop stopped with " << r << " before the end";
}

// Reads the video of a title set to the end (from `position` after a seek);
// the bytes delivered.
bytes video_of(const std::string& ifo, mpgdmux_settings s, reading how, int64_t position = 0) {
    test_host host;
    mpgdmux_instance* inst = host.create(s);
    bytes out_bytes;
    if (mpegDemuxOpen(inst, 0, ifo.c_str()) == 0) {
        const mpgdmux_parser_settings none{};
        const int32_t parser = mpegDemuxNewParser(inst, &none);
        memory_output out(how == reading::pull ? 0 : 0x7fffffff);
        mpgdmux_stream_settings video{0, 0, out.get()};
        EXPECT_EQ(mpegDemuxAddStream(inst, parser, &video), 0);
        if (how == reading::seek_and_push) mpegDemuxSeek(inst, parser, position);
        if (how == reading::pull) {
            packet_info rec{};
            for (int guard = 0; guard < 100000 && out.pull(&rec) == 0 && !rec.end_of_stream; ++guard)
                out.data.insert(out.data.end(), rec.data, rec.data + rec.size);
            EXPECT_EQ(+rec.end_of_stream, 1);
        } else {
            push_to_end(inst, parser);
        }
        mpegDemuxFreeParser(inst, parser);
        out_bytes = out.data;
    }
    EXPECT_TRUE(host.errors.empty()) << ::testing::PrintToString(host.error_texts());
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return out_bytes;
}

bytes video_from(const std::string& ifo, mpgdmux_settings s, int64_t position) {
    return video_of(ifo, s, reading::seek_and_push, position);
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

// A new parser starts at the title, as after a seek to 0: pushed or pulled
// without a seek, title 2 gives title 2 only, not the VOB from byte 0.
TEST(DvdIfo, ANewParserStartsAtTheFirstCellOfTheTitle) {
    two_title_set titles;  // title 1: sectors 0-1 (0x11); title 2: sectors 2-5 (0x22, 0x33)
    for (reading how : {reading::push, reading::pull}) {
        EXPECT_EQ(pack_fills(video_of(titles.name(), settings(2), how)), (std::vector<uint8_t>{0x22, 0x33}))
            << (how == reading::pull ? "pull" : "push");
        EXPECT_EQ(pack_fills(video_of(titles.name(), settings(1), how)), (std::vector<uint8_t>{0x11}))
            << (how == reading::pull ? "pull" : "push");
    }
}

// Cells played out of sector order (reused cells, multi-story titles): each
// jump back is progress, so copy delivery reads the whole title like pull
// delivery, and so does the command.
struct out_of_order_set {
    scratch files;
    out_of_order_set() {
        vob_writer vob;
        vob.add(2, 9000, 0x11);   // sectors 0-1
        vob.add(2, 18000, 0x22);  // sectors 2-3
        vob.add(2, 27000, 0x33);  // sectors 4-5
        title_set ifo;
        pgc title;
        // Back from the second cell to the first, on over one, back again.
        title.cells = {make_cell(2, 2, 5), make_cell(0, 2, 5), make_cell(4, 2, 5), make_cell(0, 2, 5)};
        ifo.titles = {title};
        write_file(files.dir / "vts_01_1.vob", vob.data);
        write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    }
    std::string name() const { return files.path("VTS_01_0.IFO"); }
};

TEST(DvdIfo, CellsPlayedOutOfSectorOrderAreReadWhole) {
    out_of_order_set set;
    const std::vector<uint8_t> fills{0x22, 0x11, 0x33, 0x11};
    for (reading how : {reading::seek_and_push, reading::push, reading::pull}) {
        EXPECT_EQ(pack_fills(video_of(set.name(), settings(), how)), fills) << int(how);
    }
    // Each push returns the bytes it read: a whole title adds up to the
    // bytes of its cells, whatever order they lie in.
    test_host host;
    mpgdmux_instance* inst = host.create(settings());
    ASSERT_EQ(mpegDemuxOpen(inst, 0, set.name().c_str()), 0);
    const mpgdmux_parser_settings none{};
    const int32_t parser = mpegDemuxNewParser(inst, &none);
    memory_output out;
    mpgdmux_stream_settings video{0, 0, out.get()};
    ASSERT_EQ(mpegDemuxAddStream(inst, parser, &video), 0);
    int64_t read = 0;
    for (int32_t r = 0; (r = mpegDemuxPush(inst, parser)) != 0;) {
        ASSERT_GT(r, 0);
        read += r;
    }
    EXPECT_EQ(read, int64_t(8 * SECTOR));
    mpegDemuxFreeParser(inst, parser);
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);

    const std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    for (const char* delivery : {"", " --pull"}) {
        const std::string dir = set.files.path(std::string("out") + (*delivery ? "_pull" : "_copy"));
        const command_result r = run_command(tool + " demux " + set.name() + delivery + " -s 0 -o " + dir);
        EXPECT_EQ(r.status, 0) << delivery << r.out;
        EXPECT_EQ(pack_fills(read_file(dir + "/p0-s0-video.m2v")), fills) << delivery;
    }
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

// Search information that points back (a wrong own sector number) must not
// make reading go round in circles: units are only followed forward.
TEST(DvdIfo, InterleavedUnitPointingBackIsNotFollowed) {
    scratch files;
    bytes vob;
    vobu(vob, 0, 9000, 2, 0x11);
    nav_pack(vob, 0, 9000, ilvu_info{0x70, 0, 1});  // sector 2 claims to be sector 0; "next" is sector 1
    video_pack(vob, 9000, 0x21);
    vobu(vob, 4, 9000, 2, 0x55);
    title_set ifo;
    pgc title;
    title.cells = {make_cell(0, 6, 5)};
    ifo.titles = {title};
    write_file(files.dir / "vts_01_1.vob", vob);
    write_file(files.dir / "VTS_01_0.IFO", ifo.build());
    EXPECT_EQ(pack_fills(video_from(files.path("VTS_01_0.IFO"), settings(), 0)),
              (std::vector<uint8_t>{0x11, 0x21, 0x55}));
}


}  // namespace

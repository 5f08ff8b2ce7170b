// Hand-built DVD-Video title sets on disk for tests: a scratch folder, VOB
// files of navigation and video packs, IFO images with the cells a test
// states, and an instance that opens them and checks that nothing stays
// allocated.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/instance.h"
#include "support/dvd_images.h"
#include "support/test_host.h"

namespace dvd_test {

namespace fs = std::filesystem;
using namespace dvd_images;

// Fields of the packed boundary records, copied out before gtest takes references.
template <typename T>
inline T value(T field) {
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

inline cell make_cell(uint32_t first, uint32_t sectors, int frames, uint8_t block_mode = 0, uint8_t still = 0) {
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

inline mpgdmux_settings settings(int title = 1, int angle = 1, int menu = 0, int language = 0) {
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

}  // namespace dvd_test

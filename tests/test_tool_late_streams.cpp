// Streams that the library's catalogue does not have because they begin late
// are found and written by the mpgdmux command: program stream ids first seen
// after the probe window, and the PIDs a later PMT version brings in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_command.h"

namespace {

const std::string tool = MPGDMUX_TOOL;
const std::string data = MPGDMUX_TEST_DATA;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ps_late_audio.vob with `padding` bytes of padding packs (a copy of the pack
// header, then a padding packet) before the pack of the first 0xC1 packet.
std::string padded_copy(size_t padding, const std::string& name) {
    const std::string ps = read_file(data + "/ps_late_audio.vob");
    const size_t audio = ps.find(std::string("\0\0\1\xc1", 4));
    const size_t pack = ps.rfind(std::string("\0\0\1\xba", 4), audio);
    std::string pad = ps.substr(pack, 14) + std::string("\0\0\1\xbe\x07\xec", 6) + std::string(2028, '\xff');
    std::string out = ps.substr(0, pack);
    for (size_t n = 0; n < padding; n += pad.size()) out += pad;
    out += ps.substr(pack);
    const std::string path = ::testing::TempDir() + "/mpgdmux_late_" + name + ".vob";
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

struct late_case {
    const char* label;
    std::string path;
    const char* info_has;   // in info's table, "" for nothing
    const char* note;       // demux's note on stderr, "" for none
    const char* late_file;  // the file demux --all writes for the late stream
};

}  // namespace

TEST(ToolLateStreams, InfoListsAndDemuxWritesEveryStream) {
    if (tool.empty()) GTEST_SKIP() << "the mpgdmux command is not built";
    const late_case cases[] = {
        {"in the window", data + "/ps_late_audio.vob", "  2 mpeg-audio mp2        0xc1", "", "p0-s2-mpa.mpa"},
        {"after 3 MiB", padded_copy(3 << 20, "listed"),
         "1 stream begins after the first 2 MiB: found by reading the whole file",
         "1 stream begins after the first 2 MiB: read again with a probe window of 4 MiB", "p0-s2-mpa.mpa"},
        {"PMT change", data + "/ts_pmt_change.ts",
         "program 1: PMT version 1 at byte 91368 brings in PID 0x0110", "", "from-91368-p0-s2-mpa.mpa"},
    };
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.label);
        const command_result info = run_command(tool + " info " + c.path + " 2>&1");
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find(c.info_has), std::string::npos) << info.out;
        const std::string dir = ::testing::TempDir() + "/mpgdmux_late_out";
        const command_result demux = run_command("rm -rf " + dir + " && " + tool + " demux --all " + c.path + " -o " +
                                                 dir + " 2>&1 >/dev/null");
        EXPECT_EQ(demux.status, 0);
        if (*c.note)
            EXPECT_NE(demux.out.find(c.note), std::string::npos) << demux.out;
        else
            EXPECT_EQ(demux.out.find("note:"), std::string::npos) << demux.out;
        // The late MP2 stream, 2 s at 64 kbit/s, whole: 16,091 bytes in every case.
        EXPECT_EQ(file_size(dir + "/" + c.late_file), 16091) << c.late_file;
    }
}

TEST(ToolLateStreams, JsonTellsTheLaterPartsOutputs) {
    if (tool.empty()) GTEST_SKIP() << "the mpgdmux command is not built";
    const command_result json = run_command(tool + " demux --json " + data + "/ts_pmt_change.ts -o " +
                                            ::testing::TempDir() + "/mpgdmux_late_json 2>/dev/null");
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"program\": 0, \"stream\": 2, \"path\": \"" + ::testing::TempDir() +
                            "/mpgdmux_late_json/from-91368-p0-s2-mpa.mpa\", \"from_byte\": 91368,"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.find("\"stream\": 1, \"path\": \"" + ::testing::TempDir() + "/mpgdmux_late_json/from-"),
              std::string::npos)
        << json.out;
    const command_result info = run_command(tool + " info --json " + data + "/ts_pmt_change.ts");
    EXPECT_NE(info.out.find("\"later_pmt_versions\": [\n  {\"program_number\": 1, \"version\": 1, \"position\": 91368, "
                            "\"from_byte\": 91368, \"new_pids\": [272],"),
              std::string::npos)
        << info.out;
}

TEST(ToolLateStreams, ChosenStreamsAndWindowsAreKept) {
    if (tool.empty()) GTEST_SKIP() << "the mpgdmux command is not built";
    const std::string late = padded_copy(3 << 20, "kept");
    // A window the user chose is the user's: no second reading.
    const command_result chosen = run_command(tool + " demux --null --probe-mib 2 " + late + " 2>&1");
    EXPECT_EQ(chosen.out.find("note:"), std::string::npos) << chosen.out;
    EXPECT_NE(chosen.out.find("Stream 0xC1: 1 stream not in the catalogue"), std::string::npos) << chosen.out;
    // Nor with a selection of streams.
    const command_result selected = run_command(tool + " demux --null -p 0 -s 0 " + late + " 2>&1");
    EXPECT_EQ(selected.out.find("note:"), std::string::npos) << selected.out;
    // The first transport stream alone has no later PMT.
    const command_result plain = run_command(tool + " info " + data + "/ts_two_programs.ts");
    EXPECT_EQ(plain.out.find("brings in"), std::string::npos) << plain.out;
    std::remove(late.c_str());
}

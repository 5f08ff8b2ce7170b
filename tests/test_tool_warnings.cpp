// The mpgdmux command sums up the library's warnings about a damaged source:
// one line per PID and kind after the demux table, the same counts in --json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_command.h"

namespace {

const std::string tool = MPGDMUX_TOOL;

// ts_two_programs.ts with the video PID's 20th and 40th packets that start no
// PES packet left out; returns the path of the copy.
std::string damaged_copy() {
    std::ifstream in(std::string(MPGDMUX_TEST_DATA) + "/ts_two_programs.ts", std::ios::binary);
    std::string ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    int seen = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        const bool video = ((p[1] & 0x1f) << 8 | p[2]) == 0x100 && !(p[1] & 0x40);
        if (video && (++seen == 20 || seen == 40)) continue;
        out.append(ts, at, 188);
    }
    const std::string path = ::testing::TempDir() + "/mpgdmux_tool_warnings.ts";
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

}  // namespace

TEST(ToolWarnings, DemuxSumsUpTheGapsPerPid) {
    if (tool.empty()) GTEST_SKIP() << "the mpgdmux command is not built";
    const std::string path = damaged_copy();
    command_result text = run_command(tool + " demux " + path + " --null 2>/dev/null");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("\nPID 0x0100: 2 continuity gaps, first at byte "), std::string::npos) << text.out;
    command_result json = run_command(tool + " demux " + path + " --json -o " + ::testing::TempDir() +
                                      "/mpgdmux_tool_warnings_out 2>/dev/null");
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("{\"subject\": \"PID 0x0100\", \"kind\": \"continuity_gap\", \"count\": 2, "
                            "\"first_position\": "),
              std::string::npos)
        << json.out;
    std::remove(path.c_str());
}

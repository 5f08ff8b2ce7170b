// The mpgdmux index command, run as a host would run it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "support/run_command.h"

namespace {

using run_result = command_result;

run_result run(const std::string& args) { return run_command(std::string(MPGDMUX_TOOL) + " index " + args); }

const std::string data = MPGDMUX_TEST_DATA;
const std::string mpeg2 = data + "/index/mpeg2_bframes.ts";

TEST(ToolIndex, PrintsEveryStreamAndEntry) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result r = run("--video " + mpeg2 + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // First video entry from ffprobe: pos 564, pts 129600, dts 126000 (90 kHz), an I picture.
    for (const char* text : {"program 0 stream 0: pid 0x0100, video, stream_type 2: 38 entries",
                             "program 0 stream 1: pid 0x0101, mpeg-audio", "5 entries",
                             "0          564       38880000     1.440000       37800000     1.400000  I"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.find("index ["), std::string::npos);  // no bar when stderr is not a terminal

    // Without --video no picture is examined: the table shows - for its type and order, not 65535.
    run_result plain = run(mpeg2);
    EXPECT_NE(plain.out.find("\n       0          564       38880000     1.440000       37800000     1.400000  -      -  ---\n"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("65535"), std::string::npos);
}

TEST(ToolIndex, CsvAndJson) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result csv = run("--csv --video " + mpeg2);
    ASSERT_EQ(csv.status, 0);
    std::istringstream lines(csv.out);
    std::string line, first_video;
    int count = 0;
    while (std::getline(lines, line)) {
        if (count == 1) first_video = line;
        ++count;
    }
    EXPECT_EQ(count, 1 + 38 + 5);
    EXPECT_EQ(first_video, "0,0,256,0,564,38880000,1.440000,37800000,1.400000,I,0,SGI");

    run_result json = run("--json " + mpeg2);
    ASSERT_EQ(json.status, 0);
    for (const char* text : {"\"complete\": true", "\"count\": 38", "\"count\": 5", "\"packet_pos\": 564",
                             "\"picture_type\": 0", "\"dts_seconds\": null"})
        EXPECT_NE(json.out.find(text), std::string::npos) << text;
}

TEST(ToolIndex, NullPrintsOnlyTheCountAndSpeed) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result r = run("--null --video " + mpeg2);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("43 entries in 2 streams; 0.0 MB indexed in ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" MB/s)\n"), std::string::npos) << r.out;
}

TEST(ToolIndex, RefusesWhatItCannotIndex) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result ps = run(data + "/ps_mpeg2_mp2.mpg 2>&1");
    EXPECT_EQ(ps.status, 1);
    // The command says why there is no index instead of passing on the library's "Not yet implemented".
    EXPECT_EQ(ps.out.find("Not yet implemented"), std::string::npos) << ps.out;
    EXPECT_NE(ps.out.find("is not a transport stream; only transport streams are indexed"), std::string::npos) << ps.out;
    EXPECT_EQ(run("2>/dev/null").status, 2);
    EXPECT_EQ(run("--bogus " + mpeg2 + " 2>/dev/null").status, 2);
    EXPECT_EQ(run(data + "/does_not_exist.ts 2>/dev/null").status, 1);
}

}  // namespace

namespace {

// What the command writes to a terminal (standard error on a pseudo-terminal,
// standard output thrown away), through script(1); empty when script is missing.
std::string on_a_terminal(const std::string& args) {
    if (run_command("command -v script >/dev/null 2>&1").status != 0) return "";
    return run_command("script -qec '" + std::string(MPGDMUX_TOOL) + " " + args + " >/dev/null' /dev/null").out;
}

}  // namespace

TEST(ToolIndex, BothProgressBarsLookAlikeAndAreErasedAtTheEnd) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    const std::string index = on_a_terminal("index " + mpeg2);
    const std::string demux = on_a_terminal("demux " + mpeg2 + " --null -o /tmp");
    if (index.empty() && demux.empty()) GTEST_SKIP() << "script(1) is not installed";
    const std::string full = "[" + std::string(40, '#') + "] 100%";
    const std::string erased = "\r" + std::string(5 + 40 + 8, ' ') + "\r";  // "index"/"demux", the bar, " 100%"
    for (const auto& [label, out] : {std::pair{"index", index}, std::pair{"demux", demux}}) {
        EXPECT_EQ(out.rfind(std::string("\r") + label + " [", 0), 0u) << label << ": " << out.substr(0, 200);
        EXPECT_NE(out.find(std::string("\r") + label + " " + full + erased), std::string::npos) << label;
        ASSERT_GE(out.size(), erased.size());
        EXPECT_EQ(out.substr(out.size() - erased.size()), erased) << label << ": the bar stays on the terminal";
    }
}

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
    EXPECT_EQ(r.out.find("indexing ["), std::string::npos);  // no bar when stderr is not a terminal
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

// The mpgdmux info command, run as a host would run it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/run_command.h"

namespace {

using run_result = command_result;

run_result run(const std::string& args) { return run_command(std::string(MPGDMUX_TOOL) + " info " + args); }

const std::string data = MPGDMUX_TEST_DATA;

TEST(ToolInfo, PrintsTheCatalogueTable) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result r = run(data + "/ts_two_programs.ts");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* text : {"MPEG-2 transport stream (system_stream_type 3)", "ts_packet_size       188",
                             "pmt_pid              4097 (0x1001)", "0x02 MPEG-2 video", "258 (0x0102)",
                             "mpeg-audio 0x03 MPEG-1 audio"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST(ToolInfo, JsonUsesTheRecordFieldNames) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result r = run("--json " + data + "/ts_m2ts_h264_ac3.m2ts");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* text : {"\"system_stream_type\": 3", "\"ts_packet_size\": 192", "\"pcr_pid\": 4113",
                             "\"descriptors\": \"050448444d5688040ffffcfc\"", "\"stream_id\": 253",
                             "\"descriptors\": \"050441432d33\""})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "]}\n");
}

TEST(ToolInfo, SettingsFlagsReachTheLibrary) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result all = run("--json " + data + "/ps_dvd_ac3.vob");
    run_result first_video = run("--json --search-mode 1 " + data + "/ps_dvd_ac3.vob");
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(first_video.status, 0);
    EXPECT_NE(all.out.find("\"num_streams\": 4"), std::string::npos) << all.out;
    EXPECT_NE(first_video.out.find("\"num_streams\": 3"), std::string::npos) << first_video.out;
}

TEST(ToolInfo, ErrorsGoToStderrWithAFailureStatus) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result refused = run(data + "/riff_wave.wav 2>&1");
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "mpgdmux: Unknown file type\nmpgdmux info: no MPEG stream recognised in " + data +
                               "/riff_wave.wav (mpgdmux reads MPEG program, transport and elementary streams, "
                               "DVD-Video and PVA)\n");
    run_result quiet = run(data + "/riff_wave.wav 2>/dev/null");
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(run(data + "/no_such_file.ts 2>/dev/null").status, 0);
    EXPECT_EQ(run("--probe-mib 2>/dev/null").status, 2);
    EXPECT_EQ(run("2>/dev/null").status, 2);
}

}  // namespace

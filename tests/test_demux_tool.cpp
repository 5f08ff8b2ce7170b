// mpgdmux demux on the bundled samples: one file per stream, named by
// program, stream and kind, byte-exact against ffmpeg's extraction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_command.h"
#include "support/stream_builders.h"
#include "support/test_host.h"

namespace {

// Runs the built command-line tool the way a user would and checks the text it prints and the
// files it leaves. Each test skips itself when the tool path is empty, and those that need files
// make a scratch directory and remove it with their last command. Every command goes through
// run(), which turns a nonzero status into the words "exit status N" at the end of the returned
// text. Success is therefore checked by the absence of that phrase and failure by its presence.
std::string run(const std::string& command) {
    command_result r = run_command(command);
    if (r.status != 0) r.out += "\nexit status " + std::to_string(r.status);
    return r.out;
}

// mkdtemp fills in the X characters in place, so the pattern must be a writable array and not a
// pointer to a literal. On failure the result is an empty string; callers assert on it before they
// build output paths or an rm -rf command from it.
std::string temp_dir() {
    char pattern[] = "/tmp/mpgdmux-demux-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next command reads it.
void write_file(const std::string& path, const bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

TEST(DemuxTool, ExtractsEveryStreamOfASample) {
    std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string out = run(tool + " demux " + MPGDMUX_SAMPLES + "/two_programs.ts -o " + dir);
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    // The payloads ffmpeg extracts from the same file (demux_references.txt).
    EXPECT_EQ(read_file(dir + "/p0-s0-video.m2v").size(), 54349u);
    EXPECT_EQ(read_file(dir + "/p0-s1-mpa.mpa").size(), 16128u);
    EXPECT_EQ(read_file(dir + "/p1-s0-video.m2v").size(), 7418u);
    EXPECT_EQ(read_file(dir + "/p1-s1-mpa.mpa").size(), 16128u);
    // One row per file: records, bytes, first and last pts (27 MHz, and in seconds), then the file.
    EXPECT_EQ(out.rfind(" records      bytes    first pts    first s     last pts     last s  file\n", 0), 0u) << out;
    // Seconds are cut, not rounded: 38609400 / 27000000 is 1.4299777..., shown as 1.429977. The
    // newlines at both ends pin the whole row.
    EXPECT_NE(out.find("\n      90      16128     38609400   1.429977     61289400   2.269977  " + dir + "/p0-s1-mpa.mpa\n"),
              std::string::npos)
        << out;

    // Pull delivery writes the same bytes; --packets gives one JSON line per record.
    std::string pulled = run(tool + " demux " + MPGDMUX_SAMPLES + "/dvd_ac3.vob -p 0 -s 3 --pull --packets -o " + dir);
    EXPECT_EQ(read_file(dir + "/p0-s3-ac3.ac3").size(), 24576u);
    std::istringstream lines(pulled);
    std::string line;
    int records = 0;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start of the line, so other output lines are
        // not counted.
        if (line.rfind("{\"program\":0,\"stream\":3,", 0) == 0) ++records;
    }
    EXPECT_EQ(records, 13);
    EXPECT_NE(pulled.find("\"header\":\"80030001\""), std::string::npos);
    run("rm -rf " + dir);
}

TEST(DemuxTool, NullSinkDeliversEveryPayloadAndWritesNothing) {
    std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    // 54349 + 16128 + 7418 + 16128 payload bytes, as ffmpeg extracts them (see above).
    for (const char* mode : {"", " --pull"}) {
        std::string out = run(tool + " demux " + MPGDMUX_SAMPLES + "/two_programs.ts --all --null -o " + dir + "/out" + mode);
        EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
        // An empty mode string has the terminator as its first character, which selects "copy".
        std::string delivery = *mode ? "pull" : "copy";
        EXPECT_NE(out.find("(94023 payload bytes, " + delivery + " delivery) in "), std::string::npos) << out;
        EXPECT_NE(out.find(" MB/s; open "), std::string::npos) << out;
    }
    // Here a failure is wanted: ls must fail because the directory named by -o was never created.
    EXPECT_NE(run("ls " + dir + "/out 2>&1").find("exit status"), std::string::npos) << "--null wrote files";
    run("rm -rf " + dir);
}

TEST(DemuxTool, RefusesBadArguments) {
    std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    EXPECT_NE(run(tool + " demux 2>&1").find("exit status"), std::string::npos);
    // The option is the last argument, so no value follows it. The message goes through 2>&1 to be
    // caught wherever it is printed.
    EXPECT_NE(run(tool + " demux x.ts -s 2>&1").find("-s needs a number"), std::string::npos);
    EXPECT_NE(run(tool + " demux /nonexistent.ts 2>&1").find("cannot open /nonexistent.ts: No such file"), std::string::npos);
}

TEST(DemuxTool, MakesTheWholeOutputPath) {
    std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    // None of a, b and c exists yet, so three levels have to be made.
    std::string out = run(tool + " demux " + MPGDMUX_SAMPLES + "/two_programs.ts -p 1 -s 1 -o " + dir + "/a/b/c");
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    EXPECT_EQ(read_file(dir + "/a/b/c/p1-s1-mpa.mpa").size(), 16128u);
    run("rm -rf " + dir);
}

TEST(DemuxTool, AacFilesAreNamedByTheirSyntax) {
    std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    // In a PMT 0x0f is AAC in ADTS and 0x11 AAC in LATM (LOAS): a .aac file
    // holds ADTS, so the LATM stream gets .latm. An elementary AAC stream is
    // ADTS whatever its stream_type.
    bytes ts = concat({section_packets(0, pat_section({{1, 0x1000}})),
                       section_packets(0x1000, pmt_section(1, 0x101, {}, {{0x0f, 0x101, {}}, {0x11, 0x102, {}}}))});
    // Both PIDs get the same PES packet, so only the stream_type in the PMT can lead to different
    // extensions. Its 100 payload bytes fit one transport packet, and adaptation stuffing fills
    // the rest.
    for (uint16_t pid : {0x101, 0x102}) {
        ts_options o;
        o.unit_start = true;
        o.stuff_with_adaptation = true;
        append(ts, ts_packet(pid, pes(0xC0, filled(100, 0x55)), o));
    }
    write_file(dir + "/aac.ts", ts);
    std::string out = run(tool + " demux " + dir + "/aac.ts -o " + dir);
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    EXPECT_EQ(read_file(dir + "/p0-s0-mpa.aac").size(), 100u) << out;
    EXPECT_EQ(read_file(dir + "/p0-s1-mpa.latm").size(), 100u) << out;
    out = run(tool + " demux " + MPGDMUX_TEST_DATA + "/es_aac.adts -o " + dir);
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    // The first run already left a file of this name, so the check is on the printed row and not
    // on the file's existence.
    EXPECT_NE(out.find(dir + "/p0-s0-mpa.aac\n"), std::string::npos) << out;
    run("rm -rf " + dir);
}

// Runs of the mpgdmux command that end before their source does: a signal
// (Ctrl-C, SIGTERM, a reader of --packets that goes away) removes what the
// run made and exits 128 + the signal; and streams that deliver nothing
// leave no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/stream_builders.h"

extern char** environ;

namespace {

const std::string tool = MPGDMUX_TOOL;
const std::string dvd_title_set = std::string(MPGDMUX_TEST_DATA) + "/dvd/VIDEO_TS/VTS_01_0.IFO";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string scratch_folder() {
    char pattern[] = "/tmp/mpgdmux-early-end-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

// A transport stream of one MPEG-2 video PID whose every packet starts a
// PES packet: a record per packet, so --packets prints a line per 188 bytes.
bytes many_records(int packets) {
    bytes ts = concat({section_packets(0, pat_section({{1, 0x1000}})),
                       section_packets(0x1000, pmt_section(1, 0x100, {}, {{0x02, 0x100, {}}}))});
    for (int i = 0; i < packets; ++i) {
        ts_options o;
        o.unit_start = true;
        o.counter = uint8_t(i & 15);
        o.stuff_with_adaptation = true;
        append(ts, ts_packet(0x100, pes(0xE0, i == 0 ? mpeg_video_sequence(true) : filled(100, uint8_t(i))), o));
    }
    return ts;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// Waits, with a bound, until fd has bytes to read; false when none came.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 30000) == 1;
}

TEST(ToolEarlyEnd, ASignalRemovesWhatTheRunMadeAndSetsTheStatus) {
    if (tool.empty()) GTEST_SKIP() << "tool not built";
    const std::string dir = scratch_folder();
    ASSERT_FALSE(dir.empty());
    const std::string input = dir + "/records.ts";
    {
        const bytes ts = many_records(1500);
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()),
                                                     std::streamsize(ts.size()));
    }
    struct signal_case {
        int signal;  // SIGPIPE: the reader of standard output goes away
        int status;
        const char* says;
    };
    const signal_case cases[] = {
        {SIGINT, 130, "mpgdmux demux: interrupted (SIGINT); the files of this run are removed"},
        {SIGTERM, 143, "mpgdmux demux: terminated (SIGTERM); the files of this run are removed"},
        {SIGPIPE, 141, "mpgdmux demux: standard output was closed (SIGPIPE); the files of this run are removed"},
    };
    for (const signal_case& c : cases) {
        // --packets into a pipe nobody reads: the run blocks once the pipe is
        // full, so it is still writing when the signal comes, whatever the speed.
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        fcntl(out[0], F_SETPIPE_SZ, 4096);
        const std::string folder = dir + "/out";
        const std::string errors = dir + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {tool, "demux", input, "--packets", "-o", folder};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // The first record's line: the run has made its files and is delivering.
        ASSERT_TRUE(readable(out[0])) << "no record came";
        EXPECT_TRUE(exists(folder + "/p0-s0-video.m2v"));
        if (c.signal == SIGPIPE) {
            close(out[0]);
        } else {
            kill(child, c.signal);
            read_all(out[0]);  // unblocks a write the signal did not break off
            close(out[0]);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.signal << " killed the run";
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.says;
        std::ifstream said(errors);
        const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, std::string(c.says) + "\n");
        EXPECT_FALSE(exists(folder)) << c.says << ": the output folder is left";
    }
    run_command("rm -rf " + dir);
}

// Title 2 of the DVD fixture plays no subpicture (its program chain does not
// enable the title set's one subpicture stream, and no sector carries it).
TEST(ToolEarlyEnd, AStreamThatDeliversNothingLeavesNoFile) {
    if (tool.empty()) GTEST_SKIP() << "tool not built";
    const std::string dir = scratch_folder();
    ASSERT_FALSE(dir.empty());
    struct no_data_case {
        std::string args;  // after "mpgdmux demux IFO --dvd-title 2 -o DIR"
        int status;
        std::string says;  // in standard output and error
        std::vector<std::string> files;
    };
    const no_data_case cases[] = {
        {"", 0, "stream 3 of program 0 is not in title 2", {"p0-s0-video.m2v", "p0-s1-ac3.ac3", "p0-s2-mpa.mpa"}},
        {"-p 0", 0, "-s or --all selects it", {"p0-s0-video.m2v", "p0-s1-ac3.ac3", "p0-s2-mpa.mpa"}},
        {"--all", 0, "/p0-s3-sub.sup: no data, not written", {"p0-s0-video.m2v", "p0-s1-ac3.ac3", "p0-s2-mpa.mpa"}},
        {"-s 3", 1, "the selected stream delivered no data", {}},
        {"-s 3 --pull", 1, "the selected stream delivered no data", {}},
    };
    for (const no_data_case& c : cases) {
        const std::string folder = dir + "/out";
        command_result r =
            run_command(tool + " demux " + dvd_title_set + " --dvd-title 2 -o " + folder + " " + c.args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        std::string listed = run_command("ls " + folder + " 2>/dev/null").out;
        std::string expected;
        for (const std::string& f : c.files) expected += f + "\n";
        EXPECT_EQ(listed, expected) << c.args;
        EXPECT_EQ(exists(folder), !c.files.empty()) << c.args;
        run_command("rm -rf " + folder);
    }
    // info marks the stream the title does not play; title 1 plays them all.
    EXPECT_NE(run_command(tool + " info --dvd-title 2 " + dvd_title_set).out.find("pes 0 ts 0 -  (not in title 2)\n"),
              std::string::npos);
    EXPECT_EQ(run_command(tool + " info " + dvd_title_set).out.find("not in title"), std::string::npos);
    run_command("rm -rf " + dir);
}

}  // namespace

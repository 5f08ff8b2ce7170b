// mpgdmux stream in a shell pipeline: standard input in, the selected stream
// out, equal to what file mode delivers for the same stream.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mpgdmux.h"
#include "support/test_host.h"

namespace {

const std::string data_dir = MPGDMUX_TEST_DATA;
const std::string tool = MPGDMUX_TOOL;

struct run_result {
    int status;
    std::string errors;
};

// Runs a shell command line; its standard error is captured.
run_result shell(const std::string& line, const std::string& dir) {
    std::string err = dir + "/stderr.txt";
    int raw = std::system(("(" + line + ") 2>" + err).c_str());
    run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ""};
    bytes text = read_file(err);
    r.errors.assign(text.begin(), text.end());
    return r;
}

// File mode's delivery of the catalogue stream with this pid (transport
// streams) or stream_id (program streams).
bytes file_mode(const std::string& name, int32_t pid, int32_t stream_id) {
    bytes data = read_file(data_dir + "/" + name);
    test_host host;
    host.files[name] = data;
    mpgdmux_instance* inst = host.create(host.host_files(int64_t(data.size())));
    bytes out;
    if (mpegDemuxOpen(inst, 0, name.c_str()) != 0) {
        mpegDemuxFree(inst);
        ADD_FAILURE() << name;
        return out;
    }
    mpgdmux_parser_settings ps{};
    int32_t parser = mpegDemuxNewParser(inst, &ps);
    memory_output o;
    program_info_struct pi{};
    mpegDemuxGetProgramInfo(inst, &pi, 0);
    for (int32_t p = 0, programs = 1; p < programs; ++p) {
        file_info_struct fi{};
        mpegDemuxGetFileInfo(inst, &fi);
        programs = fi.num_programs;
        mpegDemuxGetProgramInfo(inst, &pi, p);
        for (int32_t s = 0; s < pi.num_streams; ++s) {
            stream_info_struct si{};
            mpegDemuxGetStreamInfo(inst, &si, p, s);
            if ((pid && si.pid == pid) || (stream_id && si.stream_id == stream_id)) {
                mpgdmux_stream_settings ss{p, s, o.get()};
                mpegDemuxAddStream(inst, parser, &ss);
                programs = 0;
                break;
            }
        }
    }
    mpegDemuxSeek(inst, parser, 0);
    for (int i = 0; i < 10000000; ++i) {
        int32_t r = mpegDemuxPush(inst, parser);
        if (r == 0 || r == 2 || r < 0) break;
    }
    mpegDemuxFree(inst);
    return o.data;
}

class StreamTool : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        if (tool.empty()) GTEST_SKIP() << "the mpgdmux tool is not built";
        char pattern[] = "/tmp/mpgdmux_stream_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string out() const { return dir + "/out.es"; }
};

TEST_F(StreamTool, PipelinesGiveWhatFileModeDelivers) {
    struct pipeline_case {
        const char* file;
        const char* how;  // the command line around the tool, %s for the tool's arguments
        const char* args;
        int32_t pid, stream_id;
    };
    const pipeline_case cases[] = {
        {"ts_two_programs.ts", "cat '%f' | %t stream %a", "--pid 256", 256, 0},
        {"ts_two_programs.ts", "cat '%f' | %t stream %a", "--type 3 --pid 0x101", 0x101, 0},
        {"ps_mpeg2_mp2.mpg", "%t stream %a < '%f'", "--stream-id 0xe0", 0, 0xe0},
        {"ps_mpeg1_mplex.mpg", "cat '%f' | %t stream %a", "--stream-id 0xc0", 0, 0xc0},
    };
    for (const pipeline_case& c : cases) {
        std::string line = c.how;
        auto put = [&line](const std::string& key, const std::string& value) {
            line.replace(line.find(key), key.size(), value);
        };
        put("%f", data_dir + "/" + c.file);
        put("%t", tool);
        put("%a", std::string(c.args) + " -o '" + out() + "'");
        run_result r = shell(line, dir);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.errors;
        bytes expected = file_mode(c.file, c.pid, c.stream_id);
        EXPECT_FALSE(expected.empty()) << c.file;
        EXPECT_EQ(read_file(out()), expected) << line;
    }
}

// An elementary stream needs no selection; "-o -" writes to standard output.
TEST_F(StreamTool, ElementaryStreamThroughStandardOutput) {
    std::string file = data_dir + "/es_video.m2v";
    run_result r = shell("cat '" + file + "' | " + tool + " stream -o - | cat > '" + out() + "'", dir);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_file(out()), read_file(file));
}

TEST_F(StreamTool, Failures) {
    struct failure_case {
        const char* args;
        const char* input;
        int status;
        const char* message;  // part of the standard error
    };
    const failure_case cases[] = {
        {"--pid 256", "ts_two_programs.ts", 2, "-o FILE is required"},
        {"--pid 9000 -o %o", "ts_two_programs.ts", 1, "Invalid pid 9000"},
        {"--type 9 -o %o", "ts_two_programs.ts", 1, "Invalid system_stream_type setting (9)"},
        {"--stream-id 0xe0 -o %o", "riff_wave.wav", 1, "could not be demultiplexed"},
        {"--pid 256 --stream-id 0xe0 -o %o", "ts_two_programs.ts", 2, "not both"},
        {"--pid x -o %o", "ts_two_programs.ts", 2, "--pid needs a number"},
    };
    for (const failure_case& c : cases) {
        std::string args = c.args;
        size_t at = args.find("%o");
        if (at != std::string::npos) args.replace(at, 2, "'" + out() + "'");
        run_result r = shell(tool + " stream " + args + " < '" + data_dir + "/" + c.input + "'", dir);
        EXPECT_EQ(r.status, c.status) << args;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << args << ": " << r.errors;
    }
}

}  // namespace

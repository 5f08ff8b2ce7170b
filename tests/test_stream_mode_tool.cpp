// mpgdmux stream in a shell pipeline: standard input in, the selected stream
// out, equal to what file mode delivers for the same stream.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
bytes file_mode_of(const std::string& name, const bytes& data, int32_t pid, int32_t stream_id) {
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

bytes file_mode(const std::string& name, int32_t pid, int32_t stream_id) {
    return file_mode_of(name, read_file(data_dir + "/" + name), pid, stream_id);
}

void write_file(const std::string& path, const bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The names of the files in a folder, sorted.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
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
        {"ts_m2ts_h264_ac3.m2ts", "cat '%f' | %t stream %a", "--pid 4113", 4113, 0},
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
        {"--pid 9000 -o %o", "ts_two_programs.ts", 2, "mpgdmux stream: --pid 9000 is out of range (0 to 8191)"},
        {"--type 9 -o %o", "ts_two_programs.ts", 2, "mpgdmux stream: --type 9 is out of range (0 to 4)"},
        {"--stream-id 256 -o %o", "ts_two_programs.ts", 2, "--stream-id 256 is out of range (0 to 255)"},
        {"--stream-id 0xe0 -o %o", "riff_wave.wav", 1, "could not be demultiplexed"},
        {"--pid 256 --stream-id 0xe0 -o %o", "ts_two_programs.ts", 2, "not both"},
        {"--pid x -o %o", "ts_two_programs.ts", 2, "--pid needs a number"},
        {"--pid 256 --pid 257 -o %o", "ts_two_programs.ts", 2, "--pid given twice"},
        {"--stream-id 0xe0 --substream-id 1 -o %o", "ps_mpeg2_mp2.mpg", 2, "with --stream-id 0xbd or 0xbf"},
        {"--probe-mib 0 -o %o", "ts_two_programs.ts", 2, "--probe-mib takes 1 to 64"},
        // Selections the first bytes show to be absent or of another container.
        {"--pid 300 -o %o", "ts_two_programs.ts", 1,
         "PID 300 (0x012c) is not among the streams of the first 109980 bytes of standard input (PIDs 256 (0x0100), "
         "257 (0x0101), 258 (0x0102), 259 (0x0103)), which is all of it; give --type 3 to read it regardless"},
        {"--type 3 --pid 300 -o %o", "ts_two_programs.ts", 1,
         "PID 300 (0x012c) carried no payload in the 109980 bytes of standard input; no file was written"},
        {"--stream-id 0xc0 -o %o", "ps_dvd_ac3.vob", 1, "stream_id 0xc0 is not among the streams"},
        {"--stream-id 0xbd --substream-id 0x81 -o %o", "ps_dvd_ac3.vob", 1,
         "(substream_ids of stream_id 0xbd: 0x80)"},
        {"--stream-id 0xe0 -o %o", "ts_two_programs.ts", 1, "is a transport stream: select by --pid (PIDs 256"},
        {"--pid 256 -o %o", "ps_mpeg2_mp2.mpg", 1,
         "are an MPEG-2 program stream; select by --stream-id (stream_ids 0xe0, 0xc0), or give --type 3"},
        {"--pid 256 -o %o", "es_video.m2v", 1, "an elementary stream needs no selection (leave out --pid)"},
        // Inputs that hold nothing to write.
        {"--pid 256 -o %o", "/dev/null", 1, "standard input is empty"},
        {"-o %o", "README.md", 1, "no MPEG stream was recognised in its first"},
        {"--type 3 -o %o", "ps_dvd_ac3.vob", 1,
         "the probe found an MPEG-2 program stream in the first 90112 bytes of standard input, not a transport "
         "stream; without a selection there is nothing to write"},
        {"-o -", "ts_two_programs.ts", 1, "carries 4 streams and '-o -' takes one"},
        // An output that cannot take the bytes: the system's reason.
        {"--pid 256 -o /dev/full", "ts_two_programs.ts", 1, "writing '/dev/full' failed: No space left on device"},
    };
    for (const failure_case& c : cases) {
        std::string args = c.args;
        size_t at = args.find("%o");
        if (at != std::string::npos) args.replace(at, 2, "'" + out() + "'");
        std::string input = c.input[0] == '/' ? c.input : data_dir + "/" + c.input;
        run_result r = shell(tool + " stream " + args + " < '" + input + "' > '" + dir + "/stdout.txt'", dir);
        EXPECT_EQ(r.status, c.status) << args;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << args << ": " << r.errors;
        // A failed run leaves nothing behind, and writes nothing as if it were the stream.
        EXPECT_FALSE(exists(out())) << args;
        EXPECT_TRUE(read_file(dir + "/stdout.txt").empty()) << args;
    }
}

// Captures cut in the middle of a packet. Cut anywhere, the probe knows it
// for a transport stream and --pid gives that PID's payload, as file mode
// gives it from the next packet on. Cut at a sequence header in a payload, the
// first bytes look like video: --pid is refused and points to --type 3,
// which then reads it as a transport stream.
TEST_F(StreamTool, TransportStreamCutMidPacket) {
    const bytes whole = read_file(data_dir + "/ts_two_programs.ts");
    const uint8_t sequence_header[] = {0, 0, 1, 0xb3};
    const size_t at_video = size_t(std::search(whole.begin(), whole.end(), sequence_header, sequence_header + 4) -
                                   whole.begin());
    ASSERT_NE(at_video % 188, 0u);
    struct cut_case {
        size_t cut;
        const char* args;
        int status;
        const char* message;
    };
    const cut_case cases[] = {
        {1001, "--pid 256", 0, ""},
        {at_video, "--pid 256", 1, "are an elementary stream; an elementary stream needs no selection (leave out "
                                   "--pid), or give --type 3 if it is a transport stream"},
        {at_video, "--type 3 --pid 256", 0, ""},
    };
    for (const cut_case& c : cases) {
        bytes cut(whole.begin() + std::ptrdiff_t(c.cut), whole.end());
        write_file(dir + "/cut.ts", cut);
        run_result r = shell(tool + " stream " + c.args + " -o '" + out() + "' < '" + dir + "/cut.ts'", dir);
        EXPECT_EQ(r.status, c.status) << c.cut << " " << c.args << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        if (c.status != 0) {
            EXPECT_FALSE(exists(out()));
            continue;
        }
        size_t next_packet = (c.cut / 188 + 1) * 188;
        bytes from_next(whole.begin() + std::ptrdiff_t(next_packet), whole.end());
        bytes expected = file_mode_of("cut.ts", from_next, 256, 0);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(read_file(out()), expected) << c.cut << " " << c.args;
        std::remove(out().c_str());
    }
}

// Without a selection every stream goes to its own file, named and filled as
// demux does, whatever pieces the pipe delivers the input in and whether the
// probe window holds all of it (--probe-mib 1 on a longer input) or not.
TEST_F(StreamTool, WithoutSelectionEveryStreamAsDemuxWritesIt) {
    bytes ts = read_file(data_dir + "/ts_two_programs.ts");
    bytes long_ts;
    while (long_ts.size() <= 1048576) long_ts.insert(long_ts.end(), ts.begin(), ts.end());
    write_file(dir + "/long.ts", long_ts);
    struct all_case {
        std::string input;
        const char* options;
        size_t files;
    };
    const all_case cases[] = {
        {data_dir + "/ts_two_programs.ts", "", 4},
        {data_dir + "/ps_mpeg2_mp2.mpg", "", 2},
        {data_dir + "/ps_mpeg1_mplex.mpg", "", 2},
        {data_dir + "/ts_m2ts_h264_ac3.m2ts", "", 2},
        {dir + "/long.ts", "--probe-mib 1", 4},
    };
    for (const all_case& c : cases) {
        std::string streamed = dir + "/streamed/a/b", demuxed = dir + "/demuxed";
        // Uneven pieces: 7 bytes, three of 1000, then the rest.
        std::string feed = "{ dd bs=7 count=1 status=none; dd bs=1000 count=3 status=none; cat; } < '" + c.input + "'";
        run_result r = shell(feed + " | " + tool + " stream " + c.options + " -o '" + streamed + "'", dir);
        EXPECT_EQ(r.status, 0) << c.input << "\n" << r.errors;
        r = shell(tool + " demux '" + c.input + "' -o '" + demuxed + "' > /dev/null", dir);
        ASSERT_EQ(r.status, 0) << r.errors;
        std::vector<std::string> names = files_in(demuxed);
        EXPECT_EQ(names.size(), c.files) << c.input;
        EXPECT_EQ(files_in(streamed), names) << c.input;
        for (const std::string& name : names) {
            bytes expected = read_file(demuxed + "/" + name);
            EXPECT_FALSE(expected.empty()) << name;
            EXPECT_EQ(read_file(streamed + "/" + name), expected) << c.input << ": " << name;
        }
        std::system(("rm -rf '" + dir + "/streamed' '" + demuxed + "'").c_str());
    }
}

// A file that cannot be opened stops the run before the first byte, and the
// files and folders made for it go again.
TEST_F(StreamTool, WithoutSelectionAFileThatCannotBeMadeLeavesNothing) {
    std::string streamed = dir + "/streamed";
    ASSERT_EQ(mkdir(streamed.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((streamed + "/p0-s1-mpa.mpa").c_str(), 0777), 0);  // in the way of the audio's file
    run_result r = shell(tool + " stream -o '" + streamed + "' < '" + data_dir + "/ts_two_programs.ts'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("cannot write '" + streamed + "/p0-s1-mpa.mpa'"), std::string::npos) << r.errors;
    EXPECT_EQ(files_in(streamed), std::vector<std::string>{"p0-s1-mpa.mpa"});

    std::string nested = dir + "/a/b/c";
    ASSERT_EQ(std::system(("touch '" + dir + "/a'").c_str()), 0);  // a file where a folder should be
    r = shell(tool + " stream -o '" + nested + "' < '" + data_dir + "/ts_two_programs.ts'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("cannot create " + dir + "/a/b"), std::string::npos) << r.errors;
}

// A DVD program stream: the video is demux's; a private stream comes whole,
// substream bytes included, as --stream-id gives it, and stderr says so.
TEST_F(StreamTool, WithoutSelectionPrivateStreamsComeWhole) {
    std::string vob = data_dir + "/ps_dvd_ac3.vob", streamed = dir + "/streamed", demuxed = dir + "/demuxed";
    run_result r = shell("cat '" + vob + "' | " + tool + " stream -o '" + streamed + "'", dir);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("holds all of private stream 1 (stream_id 0xbd) with its substream bytes"),
              std::string::npos)
        << r.errors;
    ASSERT_EQ(shell(tool + " demux '" + vob + "' -o '" + demuxed + "' > /dev/null", dir).status, 0);
    EXPECT_EQ(files_in(streamed), files_in(demuxed));
    EXPECT_EQ(read_file(streamed + "/p0-s2-video.m2v"), read_file(demuxed + "/p0-s2-video.m2v"));
    ASSERT_EQ(shell(tool + " stream --stream-id 0xbd -o '" + out() + "' < '" + vob + "'", dir).status, 0);
    EXPECT_EQ(read_file(streamed + "/p0-s3-ac3.ac3"), read_file(out()));
    EXPECT_EQ(read_file(streamed + "/p0-s0-pci.pci"), read_file(streamed + "/p0-s1-dsi.dsi"));
}

// A --substream-id promises one substream: the note says that the file holds
// the whole private stream, as it does (the same bytes as --stream-id alone,
// which asks for the whole private stream and gets no note).
TEST_F(StreamTool, ASubstreamSelectionIsToldThatPrivateStreamsComeWhole) {
    const std::string vob = data_dir + "/ps_dvd_ac3.vob", whole = dir + "/whole.bin";
    const std::string note = "holds all of private stream 1 (stream_id 0xbd) with its substream bytes";
    run_result r = shell(tool + " stream --stream-id 0xbd -o '" + whole + "' < '" + vob + "'", dir);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    r = shell(tool + " stream --stream-id 0xbd --substream-id 0x80 -o '" + out() + "' < '" + vob + "'", dir);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find(out() + " " + note), std::string::npos) << r.errors;
    EXPECT_EQ(read_file(out()), read_file(whole));
    r = shell(tool + " stream --stream-id 0xbd --substream-id 0x80 -o - < '" + vob + "' > /dev/null", dir);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("note: standard output " + note), std::string::npos) << r.errors;
}

}  // namespace

// What the mpgdmux command says and how it exits on bad input and bad
// options: one table, each row a command line, its exit status and the words
// its standard error must hold (and those it must not), and what it may leave
// on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/stream_builders.h"

namespace {

const std::string tool = MPGDMUX_TOOL;
const std::string data = MPGDMUX_TEST_DATA;
const std::string samples = MPGDMUX_SAMPLES;
const std::string dvd = data + "/dvd/VIDEO_TS/";

void write(const std::string& path, const bytes& content) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                std::streamsize(content.size()));
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A scratch folder with the inputs no MPEG tool should accept.
struct scratch {
    std::string dir;
    scratch() {
        char pattern[] = "/tmp/mpgdmux-errors-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        bytes noise(5000);
        uint32_t x = 12345;
        for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        write(dir + "/noise.bin", noise);
        const std::string text = "just some words\n";
        write(dir + "/notes.txt", bytes(text.begin(), text.end()));
        write(dir + "/empty.ts", {});
        // An ID3v2 tag header (as ffmpeg and LAME write one before MP3 audio)
        // with no audio behind it, and bytes that begin like one but whose
        // size is not four 7-bit bytes.
        bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x23};
        tagged.resize(45 + 417);
        write(dir + "/tagged.mp3", tagged);
        tagged[6] = 0x80;
        write(dir + "/not_a_tag.mp3", tagged);
        // A tag of 1.5 MiB (cover art): larger than a 1 MiB stream-mode window.
        bytes cover = {'I', 'D', '3', 3, 0, 0, 0, 0x60, 0, 0};
        cover.resize(10 + 3 * 512 * 1024 + 4096);
        write(dir + "/cover_art.mp3", cover);
        mkdir((dir + "/folder").c_str(), 0777);
        // An output folder whose first file is a full disk.
        mkdir((dir + "/full").c_str(), 0777);
        symlink("/dev/full", (dir + "/full/p0-s0-video.m2v").c_str());
        mkdir((dir + "/full2").c_str(), 0777);
        symlink("/dev/full", (dir + "/full2/p0-s0-video.m2v").c_str());
    }
    ~scratch() { run_command("rm -rf " + dir); }
};

struct error_case {
    std::string args;      // after "mpgdmux"; @ is the scratch folder
    int status;
    std::vector<std::string> says;  // each must be in standard error
    std::string never = "";         // must not be in standard error
    std::string left_out = "";      // a path (under @) that must not exist afterwards
};

std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
    return s;
}

TEST(ToolErrors, ExitStatusAndMessageForBadInput) {
    if (tool.empty()) GTEST_SKIP() << "tool not built";
    scratch s;
    ASSERT_FALSE(s.dir.empty());
    const std::string ts = samples + "/two_programs.ts";
    const error_case cases[] = {
        // Files that are not MPEG streams, or not files.
        {"info @/no-such.ts", 1, {"mpgdmux info: cannot open @/no-such.ts: No such file"}, "file size"},
        {"demux @/no-such.ts -o @/out", 1, {"cannot open @/no-such.ts: No such file"}, "file size", "@/out"},
        {"index @/no-such.ts", 1, {"mpgdmux index: cannot open"}, "file size"},
        {"info @/folder", 1, {"mpgdmux info: @/folder is a directory"}, "Unknown file type"},
        {"info " + dvd.substr(0, dvd.size() - 1), 1, {"is a directory", "VTS_01_0.IFO"}},
        {"info @/noise.bin", 1, {"mpgdmux info: no MPEG stream recognised in @/noise.bin"}},
        {"info @/notes.txt", 1, {"no MPEG stream recognised in @/notes.txt"}},
        {"info --json @/notes.txt", 1, {"no MPEG stream recognised"}},
        {"info @/empty.ts", 1, {"mpgdmux info: @/empty.ts is empty"}},
        {"demux @/noise.bin -o @/out", 1, {"mpgdmux demux: no MPEG stream recognised"}, "", "@/out"},
        {"index @/notes.txt", 1, {"mpgdmux index: no MPEG stream recognised"}, "Not yet implemented"},
        {"info " + data + "/riff_wave.wav", 1,
         {"mpgdmux info: no MPEG stream recognised", "(the library: \"Unknown file type\")\n"}, "mpgdmux: "},
        // An ID3v2 tag with no audio behind it: say that it is the tag.
        {"info @/tagged.mp3", 1, {"no MPEG stream recognised in @/tagged.mp3: it begins with an ID3v2 tag"}},
        {"demux @/tagged.mp3 -o @/out", 1,
         {"mpgdmux demux: no MPEG stream recognised", "and no MPEG audio that mpgdmux reads follows it"}, "", "@/out"},
        {"stream -o @/out <@/tagged.mp3", 1, {"could not be demultiplexed: it begins with an ID3v2 tag"}, "",
         "@/out"},
        {"stream --probe-mib 1 -o @/out <@/cover_art.mp3", 1,
         {"an ID3v2 tag (MP3 metadata) of 1572874 bytes", "give --probe-mib 2, or give --type 0 --stream-id 0xC0"},
         "follows it", "@/out"},
        {"info @/not_a_tag.mp3", 1, {"no MPEG stream recognised in @/not_a_tag.mp3 (mpgdmux reads"}, "ID3v2"},
        // Messages that say what to do.
        {"info " + dvd + "VIDEO_TS.IFO", 1,
         {"mpgdmux info: ", "(the library: \"No VMGM present in the IFO file\")",
          "the titles live in the title sets' VTS_nn_0.IFO files: " +
                                                          dvd + "VTS_01_0.IFO"}},
        {"index " + samples + "/dvd_ac3.vob", 1, {"is not a transport stream; only transport streams are indexed"},
         "Not yet implemented"},
        {"demux " + ts + " -o @/full", 1,
         {"cannot write @/full/p0-s0-video.m2v: No space left on device; free some space"},
         "",
         "@/full/p0-s0-video.m2v"},
        {"demux " + ts + " --pull -o @/full2", 1, {"No space left on device"}, "", "@/full2/p0-s1-mpa.mpa"},
        {"info " + ts + " >/dev/full", 1, {"mpgdmux info: cannot write standard output: No space left on device"}},
        {"index " + ts + " --json >/dev/full", 1, {"mpgdmux index: cannot write standard output: No space left"}},
        // Options checked before any work: the highest valid value named.
        {"info --dvd-title 3 " + dvd + "VTS_01_0.IFO", 2, {"--dvd-title 3:", "has 2 titles, the highest is 2"}},
        {"demux --dvd-angle 2 " + dvd + "VTS_01_0.IFO -o @/out", 2, {"has 1 angle, the highest is 1"}, "", "@/out"},
        {"info --dvd-title 0 " + dvd + "VTS_01_0.IFO", 2, {"--dvd-title 0 is out of range: give 1 to 99"}},
        {"info --dvd-title 1 " + ts, 2, {"the --dvd- settings are for DVD-Video title sets"}},
        {"info --search-mode 8 " + ts, 2, {"--search-mode 8 is out of range: give 0 to 7"}},
        {"info --probe-mib 0 " + ts, 2, {"--probe-mib 0 is out of range: give 1 to 2047"}},
        {"demux " + ts + " --all -s 0 -o @/out", 2, {"give --all or -p and -s, not both"}, "", "@/out"},
        {"demux " + ts + " -s 1 -p 1 -s 0 -p 0 -s 1 -o @/out", 2, {"stream 1 of program 0 is selected twice"}, "",
         "@/out"},
        {"demux " + ts + " -p 2 -s 0 -o @/out", 2, {"-p 2:", "has 2 programs, the highest is 1"}, "range is",
         "@/out"},
        {"demux " + ts + " -p 5 -o @/out", 2, {"-p 5:", "has 2 programs, the highest is 1"}, "", "@/out"},
        {"demux " + ts + " -p 0 --all -o @/out", 2, {"give --all or -p and -s, not both"}, "", "@/out"},
        // After "--" a name that begins with '-' is the FILE, not an option.
        {"info -- -no-such.ts", 1, {"mpgdmux info: cannot open -no-such.ts: No such file"}, "unknown option"},
        {"demux -o @/out -- -no-such.ts", 1, {"mpgdmux demux: cannot open -no-such.ts"}, "unknown option", "@/out"},
        {"index -- -no-such.ts", 1, {"mpgdmux index: cannot open -no-such.ts"}, "unknown option"},
        {"demux " + ts + " -p 1 -s 2 -o @/a/b", 2, {"-s 2: program 1", "has 2 streams, the highest is 1"}, "", "@/a"},
        {"demux " + ts + " -s -1", 2, {"-s needs a number from 0"}},
        {"index --csv --json " + ts, 2, {"--csv and --json are two output forms; give one"}},
        {"index --null --csv " + ts, 2, {"--null and --csv are two output forms"}},
    };
    for (const error_case& c : cases) {
        const std::string args = expand(c.args, s.dir);
        // Standard error only; standard output goes where the row says, else away.
        const size_t to = args.find(" >");
        const std::string command = args.substr(0, to);
        const std::string out = to == std::string::npos ? " >/dev/null" : args.substr(to);
        command_result r = run_command(tool + " " + command + " 2>&1" + out);
        EXPECT_EQ(r.status, c.status) << args << "\n" << r.out;
        for (const std::string& text : c.says)
            EXPECT_NE(r.out.find(expand(text, s.dir)), std::string::npos) << args << "\nsays:\n" << r.out;
        if (!c.never.empty()) {
            EXPECT_EQ(r.out.find(c.never), std::string::npos) << args << "\n" << r.out;
        }
        if (!c.left_out.empty()) {
            EXPECT_FALSE(exists(expand(c.left_out, s.dir))) << args << " left it behind";
        }
    }
}

// An open that works shows none of the messages the probe reported on its
// way (they belong to the ways it tried and left): a transport stream whose
// PMT lists no streams makes the PSI pass report "No elementary streams found"
// before the scan that follows takes over.
TEST(ToolErrors, AnOpenThatWorksPrintsNothingOnStandardError) {
    if (tool.empty()) GTEST_SKIP() << "tool not built";
    scratch s;
    ASSERT_FALSE(s.dir.empty());
    bytes empty_pmt;
    for (uint8_t i = 0; i < 8; ++i) {
        ts_options o;
        o.unit_start = true;
        o.counter = i;
        o.stuff_with_adaptation = true;
        append(empty_pmt, concat({section_packets(0, pat_section({{1, 0x1000}})),
                                  section_packets(0x1000, pmt_section(1, 0x100, {}, {})),
                                  ts_packet(0x100, pes(0xE0, mpeg_video_sequence(true)), o)}));
    }
    write(s.dir + "/empty_pmt.ts", empty_pmt);
    for (const std::string& name :
         {s.dir + "/empty_pmt.ts", samples + "/two_programs.ts", samples + "/dvd_ac3.vob", samples + "/mpeg1_system.mpg", data + "/es_aac.adts",
          data + "/es_video.h264", data + "/ps_mpeg1_mplex.mpg", data + "/ts_m2ts_h264_ac3.m2ts",
          dvd + "VTS_01_0.IFO", data + "/mzl/ts.mzl"}) {
        command_result r = run_command(tool + " info " + name + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, "") << name;
    }
}

}  // namespace

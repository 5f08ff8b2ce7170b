// MZL lists: two recordings read as one source on one time line, the name
// lines of the list, and every message of the list reader and the time stamp
// measurement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/instance.h"
#include "support/dvd_images.h"
#include "support/hang_guard.h"
#include "support/test_host.h"

namespace fs = std::filesystem;

namespace {

// Fields of the packed boundary records, copied out before gtest takes references.
template <typename T>
T value(T field) {
    return field;
}

const std::string DATA = std::string(MPGDMUX_TEST_DATA) + "/mzl/";
constexpr int64_t TICKS = 300;         // 90 kHz to 27 MHz
constexpr int64_t FRAME = 3600 * 300;  // one picture at 25 frames/s

struct scratch {
    fs::path dir;
    scratch() {
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("mpgdmux_mzl_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(dir);
    }
    ~scratch() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void text(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    void copy(const std::string& from, const std::string& name) const {
        fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
    }
};

// Smallest and largest video PTS (90 kHz) of each fixture, as ffprobe read them.
std::map<std::string, std::pair<int64_t, int64_t>> expected_pts() {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    std::ifstream in(DATA + "expected.txt");
    std::string name;
    int64_t first = 0, last = 0;
    while (in >> name >> first >> last) out[name] = {first, last};
    return out;
}

struct opened {
    test_host host;
    mpgdmux_instance* inst = nullptr;
    int32_t result = 1;
    explicit opened(const std::string& name) {
        inst = host.create(host.system_files());
        result = mpegDemuxOpen(inst, 0, name.c_str());
    }
    explicit opened(const std::u16string& name) {
        inst = host.create(host.system_files());
        result = mpegDemuxOpenW(inst, 0, reinterpret_cast<const uint16_t*>(name.c_str()));
    }
    ~opened() {
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }
    std::string segment_name(int i) const { return static_cast<const char*>(inst->segments[i].name); }
};

// Where file 2 of a list must start on the joined time line: one picture
// after file 1's last, file 1 itself starting at 0.
int64_t second_start(const std::pair<int64_t, int64_t>& one) { return (one.second - one.first) * TICKS + FRAME; }

TEST(Mzl, ProgramStreamListJoinsTheRecordingsOnOneTimeLine) {
    const auto pts = expected_pts();
    opened o(DATA + "ps.mzl");  // CR LF line ends; the second name line has a comment after ";"
    ASSERT_EQ(o.result, 0) << (o.host.errors.empty() ? "" : o.host.errors[0].text);
    ASSERT_EQ(o.inst->segment_count, 2);
    EXPECT_EQ(o.segment_name(0), DATA + "ps1.mpg");
    EXPECT_EQ(o.segment_name(1), DATA + "ps2.mpg");
    EXPECT_EQ(o.inst->segments[1].start, int64_t(fs::file_size(DATA + "ps1.mpg")));
    EXPECT_EQ(o.inst->segments[0].pts_offset, -pts.at("ps1.mpg").first * TICKS);
    EXPECT_EQ(o.inst->segments[1].pts_offset, second_start(pts.at("ps1.mpg")) - pts.at("ps2.mpg").first * TICKS);
    EXPECT_EQ(o.inst->file_list_source, 1);
    file_info_struct info{};
    ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &info), 0);
    EXPECT_EQ(value(info.file_size), int64_t(fs::file_size(DATA + "ps1.mpg") + fs::file_size(DATA + "ps2.mpg")));
    EXPECT_EQ(value(info.system_stream_type), SYSTEM_STREAM_PS);
}

TEST(Mzl, TransportStreamListJoinsTheRecordingsOnOneTimeLine) {
    const auto pts = expected_pts();
    opened o(DATA + "ts.mzl");
    ASSERT_EQ(o.result, 0) << (o.host.errors.empty() ? "" : o.host.errors[0].text);
    ASSERT_EQ(o.inst->segment_count, 2);
    EXPECT_EQ(o.inst->segments[0].pts_offset, -pts.at("ts1.ts").first * TICKS);
    EXPECT_EQ(o.inst->segments[1].pts_offset, second_start(pts.at("ts1.ts")) - pts.at("ts2.ts").first * TICKS);
}

// The video of a list as a host reads it: time stamps of the first file from
// 0, those of the second file one picture after the first file's last.
TEST(Mzl, DeliveredTimeStampsContinueFromFileToFile) {
    const auto pts = expected_pts();
    for (const char* list : {"ps.mzl", "ts.mzl"}) {
        const std::string first = std::string(list) == "ps.mzl" ? "ps1.mpg" : "ts1.ts";
        const std::string second = std::string(list) == "ps.mzl" ? "ps2.mpg" : "ts2.ts";
        opened o(DATA + list);
        ASSERT_EQ(o.result, 0) << list;
        const int64_t boundary = o.inst->segments[1].start;
        const mpgdmux_parser_settings none{};
        const int32_t parser = mpegDemuxNewParser(o.inst, &none);
        ASSERT_GT(parser, 0);
        memory_output out;
        int32_t video = -1;
        program_info_struct program{};
        mpegDemuxGetProgramInfo(o.inst, &program, 0);
        for (int32_t i = 0; i < program.num_streams && video < 0; ++i) {
            stream_info_struct s{};
            mpegDemuxGetStreamInfo(o.inst, &s, 0, i);
            if (s.stream_kind == STREAM_KIND_VIDEO) video = i;
        }
        ASSERT_GE(video, 0);
        mpgdmux_stream_settings add{0, video, out.get()};
        ASSERT_EQ(mpegDemuxAddStream(o.inst, parser, &add), 0);
        mpegDemuxSeek(o.inst, parser, 0);
        for (int guard = 0; guard < 100000 && mpegDemuxPush(o.inst, parser) > 2; ++guard) {
        }
        mpegDemuxFreeParser(o.inst, parser);

        int64_t min1 = INT64_MAX, max1 = -1, min2 = INT64_MAX, max2 = -1;
        for (const packet_info& r : out.records) {
            if (r.pts < 0) continue;
            if (r.packet_position < boundary) {
                min1 = std::min(min1, value(r.pts));
                max1 = std::max(max1, value(r.pts));
            } else {
                min2 = std::min(min2, value(r.pts));
                max2 = std::max(max2, value(r.pts));
            }
        }
        const auto one = pts.at(first), two = pts.at(second);
        EXPECT_EQ(min1, 0) << list;
        EXPECT_EQ(max1, (one.second - one.first) * TICKS) << list;
        EXPECT_EQ(min2, max1 + FRAME) << list;  // never the same time stamp as the first file's last
        EXPECT_EQ(max2 - min2, (two.second - two.first) * TICKS) << list;
    }
}

// --- name lines ---

TEST(Mzl, NameLinesAreCutAtTheLastSemicolonOrTheirLineEnd) {
    const struct {
        std::string line;
        std::string name;  // the file the line names, in the list's folder
    } cases[] = {
        {"a.mpg;\n", "a.mpg"},
        {"a.mpg;\r\n", "a.mpg"},
        {"a.mpg\n", "a.mpg"},  // no ";": the line end is not part of the name
        {"a.mpg\r\n", "a.mpg"},
        {"a.mpg", "a.mpg"},
        {"a.mpg; comment; more\n", "a.mpg; comment"},
        {"sub/b.mpg;\n", "sub/b.mpg"},
    };
    for (const auto& c : cases) {
        scratch files;
        fs::create_directories(files.dir / "sub");
        files.copy(DATA + "ps1.mpg", c.name);
        files.text("list.mzl", "DZMP\n" + c.line);
        opened o(files.path("list.mzl"));
        EXPECT_EQ(o.result, 0) << c.line << (o.host.errors.empty() ? "" : o.host.errors[0].text);
        ASSERT_EQ(o.inst->segment_count, 1) << c.line;
        EXPECT_EQ(o.segment_name(0), files.path(c.name)) << c.line;
    }
}

// A line longer than 2,047 characters is read in pieces: the first piece,
// which has no ";", is taken as a whole name.
TEST(Mzl, LongLinesAreReadInPieces) {
    scratch files;
    files.text("list.mzl", "DZMP\n" + std::string(3000, 'x') + ";\n");
    opened o(files.path("list.mzl"));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.host.error_texts(), (std::vector<std::string>{"Unable to get the file size of file " +
                                                              files.path(std::string(2047, 'x'))}));
}

TEST(Mzl, WideOpenReadsTheListAsUtf8) {
    scratch files;
    const std::string utf8_name = "clip_\xC3\xA9t\xC3\xA9.mpg";  // clip_été.mpg
    files.copy(DATA + "ps1.mpg", utf8_name);
    files.copy(DATA + "ps2.mpg", "b.mpg");
    files.text("list.mzl", "DZMP\r\n" + utf8_name + ";\r\nb.mpg;\r\n");
    const std::string list = files.path("list.mzl");  // the scratch folder is ASCII
    opened o(std::u16string(list.begin(), list.end()));
    ASSERT_EQ(o.result, 0) << (o.host.errors.empty() ? "" : o.host.errors[0].text);
    ASSERT_EQ(o.inst->segment_count, 2);
    EXPECT_EQ(o.inst->segments[0].wide, 1);
    const std::string folder = files.dir.string() + "/";
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(o.inst->segments[0].name)),
              std::u16string(folder.begin(), folder.end()) + u"clip_\u00e9t\u00e9.mpg");
}

// --- messages ---

using dvd_images::bytes;

// A program stream of `packets` packs, each with one PES packet of stream_id
// and, when pts >= 0, the time stamp pts + k * step.
bytes program_stream(uint8_t stream_id, int packets, int64_t pts, int64_t step) {
    bytes out;
    for (int k = 0; k < packets; ++k) {
        dvd_images::pack_header(out);
        const bool with_pts = pts >= 0;
        const uint32_t payload = 1000;
        dvd_images::pes_start(out, stream_id, payload + 3 + (with_pts ? 5 : 0));
        out.push_back(0x80);
        out.push_back(with_pts ? 0x80 : 0x00);
        out.push_back(with_pts ? 5 : 0);
        if (with_pts) {
            const uint64_t p = uint64_t(pts + k * step);
            out.push_back(uint8_t(0x21 | ((p >> 29) & 0x0E)));
            out.push_back(uint8_t(p >> 22));
            out.push_back(uint8_t(((p >> 14) & 0xFE) | 1));
            out.push_back(uint8_t(p >> 7));
            out.push_back(uint8_t(((p << 1) & 0xFE) | 1));
        }
        out.insert(out.end(), payload, 0x11);
    }
    return out;
}

TEST(Mzl, EveryFailureGivesItsMessage) {
    const struct {
        const char* what;
        std::string list;  // null-free text; "" with no_list means no list file
        bool no_list;
        std::string message;  // "@" stands for the list's folder
    } cases[] = {
        {"no list", "", true, "MZL file not found"},
        {"empty list", "", false, "Invalid MZL file"},
        {"no DZMP", "DZMX\na.mpg;\n", false, "Invalid MZL file"},
        {"no name line", "DZMP list\n", false, "Invalid MZL file"},
        {"missing file", "DZMP\na.mpg;\nmissing.mpg;\n", false, "Unable to get the file size of file @missing.mpg"},
        {"elementary streams", "DZMP\nes.m2v;\n", false, "Invalid MZL files, must not be elementary streams"},
        {"no video", "DZMP\naudio.mpg;\n", false, "Unable to find a video stream in MZL file"},
        {"no first PTS", "DZMP\nnopts.mpg;\n", false, "First PTS not found in MZL file"},
        {"no first PTS after a good file", "DZMP\na.mpg;\nnopts.mpg;\n", false, "First PTS not found in MZL file"},
        {"last PTS 0", "DZMP\nzero.mpg;\n", false, "Last PTS not found in MZL file"},
        // Names of things that are not recordings; a blocking open of the FIFO would never return.
        {"FIFO", "DZMP\nfifo.mpg;\n", false, "@fifo.mpg is not a regular file"},
        {"FIFO after a good file", "DZMP\na.mpg;\nfifo.mpg;\n", false, "@fifo.mpg is not a regular file"},
        {"directory after a good file", "DZMP\na.mpg;\nfolder.mpg;\n", false, "@folder.mpg is not a regular file"},
        {"device after a good file", "DZMP\na.mpg;\nzero_device.mpg;\n", false,
         "@zero_device.mpg is not a regular file"},
        {"the list itself", "DZMP\na.mpg;\nlist.mzl;\n", false, "@list.mzl is an MZL list, not a recording"},
        {"another list", "DZMP\nother.MZL;\n", false, "@other.MZL is an MZL list, not a recording"},
    };
    hang_guard guard;
    for (const auto& c : cases) {
        scratch files;
        files.copy(DATA + "ps1.mpg", "a.mpg");
        files.copy(DATA + "es.m2v", "es.m2v");
        dvd_images::write_file(files.dir / "audio.mpg", program_stream(0xC0, 20, 9000, 2160));
        dvd_images::write_file(files.dir / "nopts.mpg", program_stream(0xE0, 20, -1, 0));
        dvd_images::write_file(files.dir / "zero.mpg", program_stream(0xE0, 20, 0, 0));
        ASSERT_EQ(::mkfifo(files.path("fifo.mpg").c_str(), 0600), 0);
        fs::create_directory(files.dir / "folder.mpg");
        fs::create_symlink("/dev/zero", files.dir / "zero_device.mpg");
        files.text("other.MZL", "DZMP\na.mpg;\n");
        if (!c.no_list) files.text("list.mzl", c.list);
        opened o(files.path("list.mzl"));
        EXPECT_EQ(o.result, 1) << c.what;
        std::string message = c.message;
        const size_t at = message.find('@');
        if (at != std::string::npos) message.replace(at, 1, files.dir.string() + "/");
        EXPECT_EQ(o.host.error_texts(), std::vector<std::string>{message}) << c.what;
    }
}

// A listed file that gives no bytes where its size promised some (the host's
// files are all announced with the size of the first) is named, also after a
// good file.
TEST(Mzl, AFileThatReadsNothingIsNamed) {
    scratch files;
    files.text("list.mzl", "DZMP\na.mpg;\nempty.mpg;\n");
    std::ifstream in(DATA + "ps1.mpg", std::ios::binary);
    const bytes good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test_host host;
    host.files[files.path("a.mpg")] = good;
    host.files[files.path("empty.mpg")] = {};
    mpgdmux_instance* inst = host.create(host.host_files(int64_t(good.size())));
    EXPECT_EQ(mpegDemuxOpen(inst, 0, files.path("list.mzl").c_str()), 1);
    EXPECT_EQ(host.error_texts(), std::vector<std::string>{"Unable to read file " + files.path("empty.mpg")});
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

// Every allocation of an open can fail: the open then fails with one message
// and leaves nothing allocated once closed.
TEST(Mzl, AllocationFailuresAreReportedOnceAndLeakNothing) {
    bool list_message_seen = false;
    for (int64_t k = 2;; ++k) {  // allocation 1 is the instance
        test_host host;
        mpgdmux_instance* inst = host.create(host.system_files());
        ASSERT_NE(inst, nullptr);
        host.fail_at = k;
        const int32_t result = mpegDemuxOpen(inst, 0, (DATA + "ts.mzl").c_str());
        const bool failed_here = host.allocations >= k;
        if (failed_here) {
            EXPECT_EQ(result, 1) << "allocation " << k;
            // One message; a parser's read buffer names the block it could not have first.
            const auto texts = host.error_texts();
            const bool one = texts.size() == 1 ||
                             (texts.size() == 2 && texts[0].rfind("Unable to allocate ", 0) == 0 &&
                              texts[1] == "Unable to create a bitstream buffer");
            EXPECT_TRUE(one) << "allocation " << k << ": " << ::testing::PrintToString(texts);
            for (const auto& e : host.errors) list_message_seen |= e.text == "Unable to allocate memory for file list";
        }
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u) << "allocation " << k;
        if (!failed_here) {
            EXPECT_EQ(result, 0);
            break;
        }
    }
    EXPECT_TRUE(list_message_seen);
}

}  // namespace

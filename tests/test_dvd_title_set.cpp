// A title set made by dvdauthor (tests/data/dvd, see make_dvd.sh): catalogue
// from the IFO, payload byte-exact against ffmpeg's copy of each title's
// sectors, time stamps continuous across cells, the menu domain, and the
// lower-case names of other authoring tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/test_host.h"

namespace fs = std::filesystem;

namespace {

// Fields of the packed boundary records, copied out before gtest takes references.
template <typename T>
T value(T field) {
    return field;
}

const std::string DVD = std::string(MPGDMUX_TEST_DATA) + "/dvd/";
constexpr int64_t FRAME = 3600 * 300;  // 25 frames/s in 27 MHz units

// POSIX cksum: CRC-32 (polynomial 0x04C11DB7, most significant bit first)
// over the bytes and then their count.
uint32_t cksum(const bytes& data) {
    uint32_t crc = 0;
    auto step = [&crc](uint8_t b) {
        crc ^= uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (uint8_t b : data) step(b);
    for (uint64_t n = data.size(); n; n >>= 8) step(uint8_t(n));
    return ~crc;
}

struct reference {
    uint32_t crc;
    size_t size;
};

struct expectations {
    std::map<std::string, reference> streams;    // "t1 m2v" -> cksum and size
    std::map<int, std::vector<int64_t>> pts;      // title -> video PES PTS (90 kHz), file order
};

// Written by make_dvd.sh from ffmpeg's copy of each title's sectors and a scan of their PES headers.
expectations read_expectations() {
    expectations out;
    std::ifstream in(DVD + "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string title, kind;
        words >> title >> kind;
        if (kind == "pts") {
            int64_t v = 0;
            while (words >> v) out.pts[std::stoi(title.substr(1))].push_back(v);
        } else {
            reference r{};
            words >> r.crc >> r.size;
            out.streams[title + " " + kind] = r;
        }
    }
    return out;
}

struct demuxed {
    int32_t open_result = 1;
    file_info_struct file{};
    std::vector<stream_info_struct> streams;
    std::vector<memory_output> outputs;
    std::vector<std::string> errors;
};

// Opens the IFO with the given settings and pushes every catalogued stream
// to the end from position 0.
demuxed demux(const std::string& ifo, int title, int menu = 0) {
    demuxed d;
    test_host host;
    mpgdmux_settings s = host.system_files();
    s.dvd_title = title;
    s.dvd_angle = 1;
    s.dvd_menu = menu;
    mpgdmux_instance* inst = host.create(s);
    d.open_result = mpegDemuxOpen(inst, 0, ifo.c_str());
    if (d.open_result == 0) {
        mpegDemuxGetFileInfo(inst, &d.file);
        program_info_struct program{};
        mpegDemuxGetProgramInfo(inst, &program, 0);
        d.streams.resize(size_t(program.num_streams));
        d.outputs.resize(size_t(program.num_streams));
        const mpgdmux_parser_settings none{};
        const int32_t parser = mpegDemuxNewParser(inst, &none);
        EXPECT_GT(parser, 0);
        for (int32_t i = 0; i < program.num_streams; ++i) {
            mpegDemuxGetStreamInfo(inst, &d.streams[size_t(i)], 0, i);
            mpgdmux_stream_settings add{0, i, d.outputs[size_t(i)].get()};
            EXPECT_EQ(mpegDemuxAddStream(inst, parser, &add), 0);
        }
        EXPECT_EQ(mpegDemuxSeek(inst, parser, 0), 0);
        int64_t pushed = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            pushed = mpegDemuxPush(inst, parser);
            if (pushed == 0 || pushed == 1 || pushed == 2 || pushed < 0) break;
        }
        EXPECT_EQ(pushed, 0);
        mpegDemuxFreeParser(inst, parser);
    }
    d.errors = host.error_texts();
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    return d;
}

TEST(DvdTitleSet, CatalogueFromTheIfo) {
    const demuxed d = demux(DVD + "VIDEO_TS/VTS_01_0.IFO", 1);
    ASSERT_EQ(d.open_result, 0) << ::testing::PrintToString(d.errors);
    EXPECT_EQ(value(d.file.num_programs), 1);
    EXPECT_EQ(value(d.file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(value(d.file.num_titles), 2);
    EXPECT_EQ(value(d.file.num_angles), 1);
    EXPECT_EQ(value(d.file.file_size), int64_t(fs::file_size(DVD + "VIDEO_TS/VTS_01_1.VOB")));
    // The languages are make_dvd.sh's: <audio lang="en"/><audio lang="de"/><subpicture lang="en"/>.
    const struct {
        int kind, stream_id, substream_id;
        std::string language;
    } expected[] = {
        {STREAM_KIND_VIDEO, 0xE0, 0, ""},
        {STREAM_KIND_AC3, 0xBD, 0x80, "en"},
        {STREAM_KIND_MPEG_AUDIO, 0xC1, 0, "de"},  // dvdauthor numbers the MP2 stream as the second audio stream
        {STREAM_KIND_SUBPICTURE, 0xBD, 0x20, "en"},
    };
    ASSERT_EQ(d.streams.size(), std::size(expected));
    for (size_t i = 0; i < d.streams.size(); ++i) {
        EXPECT_EQ(value(d.streams[i].stream_kind), expected[i].kind) << i;
        EXPECT_EQ(value(d.streams[i].stream_id), expected[i].stream_id) << i;
        EXPECT_EQ(value(d.streams[i].substream_id), expected[i].substream_id) << i;
        EXPECT_EQ(std::string(d.streams[i].language, strnlen(d.streams[i].language, 4)), expected[i].language) << i;
    }
}

// The catalogue is the title set's; each stream that the opened title's
// program chain does not enable is marked (title 2 of the fixture plays no
// subpicture), and receives nothing.
TEST(DvdTitleSet, StreamsTheTitleDoesNotPlayAreMarked) {
    for (int title : {1, 2}) {
        const demuxed d = demux(DVD + "VIDEO_TS/VTS_01_0.IFO", title);
        ASSERT_EQ(d.open_result, 0) << ::testing::PrintToString(d.errors);
        ASSERT_EQ(d.streams.size(), 4u);
        for (size_t i = 0; i < d.streams.size(); ++i) {
            const bool marked = title == 2 && i == 3;
            EXPECT_EQ(value(d.streams[i].stream_flags), marked ? STREAM_FLAG_NOT_IN_TITLE : 0u) << title << " " << i;
            if (marked) {
                EXPECT_TRUE(d.outputs[i].data.empty());
            }
        }
    }
}

TEST(DvdTitleSet, EachTitleDemultiplexesByteExact) {
    const auto refs = read_expectations().streams;
    ASSERT_EQ(refs.size(), 6u);
    for (int title : {1, 2}) {
        const demuxed d = demux(DVD + "VIDEO_TS/VTS_01_0.IFO", title);
        ASSERT_EQ(d.open_result, 0) << ::testing::PrintToString(d.errors);
        const std::string t = "t" + std::to_string(title);
        const char* kinds[] = {"m2v", "ac3", "mp2"};
        for (size_t i = 0; i < 3; ++i) {
            const reference& ref = refs.at(t + " " + kinds[i]);
            EXPECT_EQ(d.outputs[i].data.size(), ref.size) << t << " " << kinds[i];
            EXPECT_EQ(cksum(d.outputs[i].data), ref.crc) << t << " " << kinds[i];
        }
        // The subpicture (spumux) is in title 1 only: one unit of 610 bytes.
        EXPECT_EQ(d.outputs[3].data.size(), title == 1 ? 610u : 0u);
    }
}

TEST(DvdTitleSet, TimeStampsRunOnAcrossCells) {
    const auto pts = read_expectations().pts;
    for (int title : {1, 2}) {
        const demuxed d = demux(DVD + "VIDEO_TS/VTS_01_0.IFO", title);
        ASSERT_EQ(d.open_result, 0);
        // The cells of each title follow each other without a jump, so every
        // cell's offset is 0 and the delivered time stamps are those of the
        // file, in file order, within the title's 30 and 24 pictures.
        std::vector<int64_t> delivered;
        for (const packet_info& r : d.outputs[0].records)
            if (r.pts >= 0) delivered.push_back(value(r.pts));
        std::vector<int64_t> expected;
        for (int64_t v : pts.at(title)) expected.push_back(v * 300);
        EXPECT_EQ(delivered, expected) << "title " << title;
        for (int64_t v : delivered) {
            EXPECT_GE(v, 14400 * 300);
            EXPECT_LT(v, 14400 * 300 + (title == 1 ? 30 : 24) * FRAME);
        }
    }
}

TEST(DvdTitleSet, MenuDomainReadsTheMenuVob) {
    const demuxed d = demux(DVD + "VIDEO_TS/VTS_01_0.IFO", 1, 1);
    ASSERT_EQ(d.open_result, 0) << ::testing::PrintToString(d.errors);
    EXPECT_EQ(value(d.file.num_titles), 1);
    EXPECT_EQ(value(d.file.file_size), int64_t(fs::file_size(DVD + "VIDEO_TS/VTS_01_0.VOB")));
    ASSERT_EQ(d.streams.size(), 2u);  // video and the AC-3 stream of the menu attributes
    ASSERT_FALSE(d.outputs[0].records.empty());
    EXPECT_EQ(value(d.outputs[0].records.front().pts), 14400 * 300);
    EXPECT_GT(d.outputs[1].data.size(), 0u);
}

TEST(DvdTitleSet, VideoManagerWithoutMenu) {
    const demuxed d = demux(DVD + "VIDEO_TS/VIDEO_TS.IFO", 1);
    EXPECT_EQ(d.open_result, 1);
    EXPECT_EQ(d.errors, (std::vector<std::string>{"No VMGM present in the IFO file"}));
}

TEST(DvdTitleSet, LowerCaseNamesOfOtherAuthoringTools) {
    const fs::path dir = fs::temp_directory_path() / ("mpgdmux_dvd_lower_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"VTS_01_0.IFO", "VTS_01_1.VOB"}) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
        fs::copy_file(DVD + "VIDEO_TS/" + name, dir / lower, fs::copy_options::overwrite_existing);
    }
    const auto refs = read_expectations().streams;
    const demuxed d = demux((dir / "vts_01_0.ifo").string(), 2);
    fs::remove_all(dir);
    ASSERT_EQ(d.open_result, 0) << ::testing::PrintToString(d.errors);
    EXPECT_EQ(cksum(d.outputs[0].data), refs.at("t2 m2v").crc);
}

std::string run(const std::string& command) {
    command_result r = run_command(command);
    if (r.status != 0) r.out += "\nfailed";
    return r.out;
}

bytes file_bytes(const std::string& path) { return read_file(path); }

// mpgdmux info shows titles and angles, and with --cells the cells read for
// the chosen title; mpgdmux demux takes the DVD-Video settings.
TEST(DvdTitleSet, ToolShowsTitlesAnglesAndCells) {
    const std::string tool = MPGDMUX_TOOL;
    if (tool.empty()) GTEST_SKIP() << "the tool is not built";
    const std::string ifo = DVD + "VIDEO_TS/VTS_01_0.IFO";
    const std::string info = run(tool + " info --cells " + ifo);
    EXPECT_NE(info.find("num_titles           2"), std::string::npos) << info;
    EXPECT_NE(info.find("num_angles           1"), std::string::npos) << info;
    EXPECT_NE(info.find(" 0-36863 "), std::string::npos) << info;
    EXPECT_NE(info.find(" 36864-108543 "), std::string::npos) << info;
    EXPECT_EQ(info.find("108544-"), std::string::npos) << info;  // title 2's cell
    const std::string second = run(tool + " info --cells --dvd-title 2 " + ifo);
    EXPECT_NE(second.find(" 108544-157695 "), std::string::npos) << second;

    const fs::path dir = fs::temp_directory_path() / ("mpgdmux_dvd_tool_" + std::to_string(::getpid()));
    const std::string out = run(tool + " demux " + ifo + " --dvd-title 2 -s 0 -o " + dir.string());
    const auto refs = read_expectations().streams;
    EXPECT_EQ(cksum(file_bytes((dir / "p0-s0-video.m2v").string())), refs.at("t2 m2v").crc) << out;
    fs::remove_all(dir);
}

}  // namespace

// The mpgdmux info command, run as a host would run it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_command.h"
#include "support/stream_builders.h"

namespace {

using run_result = command_result;

// The arguments are pasted into a shell command line as they stand, so a case can end them with
// its own redirection: "2>&1" brings the messages into out, "2>/dev/null" drops them. A path
// containing a space would be split into two arguments.
run_result run(const std::string& args) { return run_command(std::string(MPGDMUX_TOOL) + " info " + args); }

const std::string data = MPGDMUX_TEST_DATA;

TEST(ToolInfo, PrintsTheCatalogueTable) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result r = run(data + "/ts_two_programs.ts");
    ASSERT_EQ(r.status, 0) << r.out;
    // The runs of spaces are part of what is checked, so a change of label width or column padding
    // in the tool fails here. PIDs appear in decimal and hexadecimal together: 4097 is 0x1001, 258
    // is 0x0102.
    for (const char* text : {"MPEG-2 transport stream (system_stream_type 3)", "ts_packet_size       188",
                             "pmt_pid              4097 (0x1001)", "0x02 MPEG-2 video", "258 (0x0102)",
                             "mpeg-audio mp2        0x03 MPEG-1 audio"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST(ToolInfo, JsonUsesTheRecordFieldNames) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result r = run("--json " + data + "/ts_m2ts_h264_ac3.m2ts");
    ASSERT_EQ(r.status, 0) << r.out;
    // Descriptors are compared as one run of lowercase hexadecimal, two digits per byte with no
    // separators, so the second string's 12 digits stand for 6 bytes.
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
    // The same file is read with and without the flag, so the drop from 4 streams to 3 can only
    // come from --search-mode.
    run_result first_video = run("--json --search-mode 1 " + data + "/ps_dvd_ac3.vob");
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(first_video.status, 0);
    EXPECT_NE(all.out.find("\"num_streams\": 4"), std::string::npos) << all.out;
    EXPECT_NE(first_video.out.find("\"num_streams\": 3"), std::string::npos) << first_video.out;
}

TEST(ToolInfo, ErrorsGoToStderrWithAFailureStatus) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    run_result refused = run(data + "/riff_wave.wav 2>&1");
    // Compared whole rather than searched: with both outputs merged, any extra line on either of
    // them breaks the equality.
    EXPECT_NE(refused.status, 0);
    // One line, the library's message folded in.
    EXPECT_EQ(refused.out, "mpgdmux info: no MPEG stream recognised in " + data +
                               "/riff_wave.wav (mpgdmux reads MPEG program, transport and elementary streams, "
                               "DVD-Video and PVA) (the library: \"Unknown file type\")\n");
    // The same refused file with standard error dropped: an empty result shows that nothing of the
    // message went to standard output, where it would spoil piped JSON.
    run_result quiet = run(data + "/riff_wave.wav 2>/dev/null");
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(run(data + "/no_such_file.ts 2>/dev/null").status, 0);
    // Status 2 is for a command line that cannot be run, here an option without its value and then
    // no file at all; the missing file above only has to give a nonzero status.
    EXPECT_EQ(run("--probe-mib 2>/dev/null").status, 2);
    EXPECT_EQ(run("2>/dev/null").status, 2);
}

}  // namespace

namespace {

void write(const std::string& path, const bytes& content) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                std::streamsize(content.size()));
}

// Every row of the stream table starts its cells where the headings start.
void expect_columns_line_up(const std::string& out) {
    std::istringstream lines(out);
    std::string line, heading;
    while (std::getline(lines, line)) {
        // A heading is recognised by its words, and later lines are measured against it until a
        // blank line ends the table. Output without such a heading passes with nothing checked.
        if (line.find(" kind ") != std::string::npos && line.find("descriptors") != std::string::npos) {
            heading = line;
            continue;
        }
        if (heading.empty() || line.empty()) {
            heading.clear();
            continue;
        }
        // Starts at 1 because each step looks at the character before; a heading in column 0 is
        // therefore not checked.
        for (size_t at = 1; at < heading.size(); ++at) {
            if (heading[at] == ' ' || heading[at - 1] != ' ') continue;  // not where a heading starts
            // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test
            // goes on.
            ASSERT_LT(at, line.size()) << heading << "\n" << line;
            // The cell must begin exactly under its heading, so an empty or right-aligned cell
            // fails; a column without a value needs a placeholder.
            EXPECT_TRUE(line[at - 1] == ' ' && line[at] != ' ') << "column at " << at << "\n" << heading << "\n" << line;
        }
    }
}

}  // namespace

TEST(ToolInfo, NamesWhatTheCatalogueHolds) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    // A PAT with a network information entry (program_number 0, network PID 0x10) before its program.
    char pattern[] = "/tmp/mpgdmux-info-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on pattern is the folder's name, used for
    // the file path and for the removal.
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string network_ts = std::string(pattern) + "/network.ts";
    // The network entry comes first in the PAT and takes index 0, which moves the real program to
    // index 1; the headings expected below depend on that order.
    bytes ts = concat({section_packets(0, pat_section({{0, 0x10}, {1, 0x1000}})),
                       section_packets(0x10, psi_section(0x40, 1, 0, 0, {0xF0, 0x00, 0xF0, 0x00})),
                       section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}}))});
    for (uint8_t i = 0; i < 4; ++i) {
        ts_options o;
        o.unit_start = true;
        o.counter = i;
        o.stuff_with_adaptation = true;
        append(ts, ts_packet(0x100, pes(0xE0, mpeg_video_sequence(true)), o));
    }
    write(network_ts, ts);
    run_result r = run(network_ts + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // Each text spans line breaks, so it also proves that the lines follow each other directly
    // under the right heading.
    for (const char* text : {"program 0: network information (PAT entry with program_number 0, not a program)\n"
                             "  network_pid          16 (0x0010)\n",
                             "program 1\n  program_number       1\n  pmt_pid              4096 (0x1000)"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.find("pmt_pid              16 "), std::string::npos) << r.out;
    run_command(std::string("rm -rf ") + pattern);

    // An AAC elementary stream is ADTS whatever its ID bit; in a PMT, 0x11 is LATM.
    run_result adts = run(data + "/es_aac.adts");
    EXPECT_NE(adts.out.find("0x11 AAC (ADTS)"), std::string::npos) << adts.out;
    EXPECT_EQ(adts.out.find("LATM"), std::string::npos) << adts.out;

    for (const char* name : {"/ts_two_programs.ts", "/ts_m2ts_h264_ac3.m2ts", "/ps_dvd_ac3.vob", "/es_aac.adts",
                             "/dvd/VIDEO_TS/VTS_01_0.IFO"})
        expect_columns_line_up(run(data + name).out);
}

// The descriptors people look for, decoded beside their bytes, and the codec
// and language they give the stream; one PMT stream per case.
TEST(ToolInfo, DecodesTheDescriptors) {
    if (std::string(MPGDMUX_TOOL).empty()) GTEST_SKIP() << "tool not built";
    // Each descriptor is tag, length, payload; nullptr means the JSON field must be null. In the
    // teletext row 0x10 holds type 2 (subtitle) in its upper five bits and magazine 0, which
    // stands for 8, in its lower three; 0x88 is page 88 in BCD, hence "page 888".
    const struct {
        uint8_t stream_type;
        bytes descriptors;
        const char* words;
        const char* codec;
        const char* language;
    } cases[] = {
        {6, {0x59, 8, 'e', 'n', 'g', 0x10, 0, 1, 0, 2}, "(subtitling eng (English) type 0x10 page 1/2)", "dvb_subtitle",
         "eng"},
        {6, {0x56, 5, 'f', 'r', 'a', 0x10, 0x88, 0x52, 1, 0x07}, "(teletext fra (French) subtitle page 888; "
         "stream identifier component_tag 0x07)", "dvb_teletext", "fra"},
        {6, {0x7b, 5, 0xd0, 0, 0, 0, 0}, "(DTS 48000 Hz)", "dts", nullptr},
        {3, {0x0a, 4, 'd', 'e', 'u', 3}, "(ISO 639 language deu (German) visual impaired commentary)", nullptr, "deu"},
        {0x24, {0x05, 4, 'H', 'E', 'V', 'C'}, "(registration \"HEVC\")", "hevc", nullptr},
    };
    std::vector<pmt_stream> streams;
    // PIDs run from 0x100 to 0x104 in the order of the cases, which the JSON loop below relies on.
    for (size_t i = 0; i < std::size(cases); ++i)
        streams.push_back({cases[i].stream_type, uint16_t(0x100 + i), cases[i].descriptors});
    char pattern[] = "/tmp/mpgdmux-info-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/descriptors.ts";
    bytes ts = concat({section_packets(0, pat_section({{1, 0x1000}})),
                       section_packets(0x1000, pmt_section(1, 0x100, {}, streams))});
    for (uint8_t i = 0; i < 4; ++i) {
        ts_options o;
        o.unit_start = true;
        o.counter = i;
        o.stuff_with_adaptation = true;
        // Only PID 0x100 carries packets, with filler as payload; the other four streams are known
        // from the PMT alone and must still be listed.
        append(ts, ts_packet(0x100, pes(0xBD, filled(100, 0x55)), o));
    }
    write(path, ts);
    const run_result text = run(path), json = run("--json " + path);
    // Both runs are done, so the folder goes before the assertions and a failing one leaves
    // nothing behind.
    run_command(std::string("rm -rf ") + pattern);
    ASSERT_EQ(text.status, 0) << text.out;
    ASSERT_EQ(json.status, 0) << json.out;
    size_t at = 0;
    for (const auto& c : cases) {
        EXPECT_NE(text.out.find(c.words), std::string::npos) << c.words << "\n" << text.out;
        // The streams' JSON objects come in catalogue order.
        at = json.out.find("\"codec\": ", at);
        ASSERT_NE(at, std::string::npos) << json.out;
        const std::string codec = c.codec ? std::string("\"") + c.codec + "\"" : "null";
        const std::string language = c.language ? std::string("\"") + c.language + "\"" : "null";
        const std::string expected = "\"codec\": " + codec + ", \"language\": " + language;
        EXPECT_EQ(json.out.substr(at, expected.size()), expected);
        // Moves past this match; otherwise the next search would find the same stream's codec
        // again.
        ++at;
    }
}

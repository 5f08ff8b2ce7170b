// Transport streams built packet by packet: packet periods, PAT and PMT
// reading, the PID scan, the fallback scan, and damaged tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue_view.h"
#include "support/stream_builders.h"

namespace {

const std::vector<std::string> NO_ERRORS;

bytes pes_packet(uint16_t pid, uint8_t stream_id, uint8_t ts_scrambling = 0, uint8_t pes_scrambling = 0) {
    ts_options o;
    o.unit_start = true;
    o.scrambling = ts_scrambling;
    o.stuff_with_adaptation = true;
    return ts_packet(pid, pes(stream_id, filled(60, 0x11), {.scrambling = pes_scrambling}), o);
}

bytes payload_packet(uint16_t pid) { return ts_packet(pid, filled(184, 0x22)); }

std::vector<std::string> streams_of(const catalogue_view& v, size_t program) {
    std::vector<std::string> out;
    for (const stream_view& s : v.programs.at(program).streams) out.push_back(describe(s.info));
    return out;
}

// A program with MPEG-2 video on 0x100 and MPEG audio on 0x101.
bytes simple_program() {
    return concat({section_packets(0, pat_section({{1, 0x1000}})),
                   section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}})),
                   pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0), payload_packet(0x100), payload_packet(0x101)});
}

const std::vector<std::string> SIMPLE_STREAMS = {
    "type 2 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
    "type 3 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
};

TEST(TransportStream, PacketsOf188BytesAtOffsetZero) {
    catalogue_view v = open_bytes(simple_program());
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_TS);
    EXPECT_EQ(+(v.file.ts_packet_size), 188);
    ASSERT_EQ(v.programs.size(), 1u);
    EXPECT_EQ(+(v.programs[0].info.program_number), 1);
    EXPECT_EQ(+(v.programs[0].info.pmt_pid), 0x1000);
    EXPECT_EQ(+(v.programs[0].info.pcr_pid), 0x100);
    EXPECT_EQ(+(v.programs[0].info.section_syntax_indicator), 1);
    EXPECT_EQ(streams_of(v, 0), SIMPLE_STREAMS);
}

TEST(TransportStream, FourBytesBeforeEveryPacketGiveThe192BytePeriod) {
    catalogue_view v = open_bytes(with_time_codes(simple_program()));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.ts_packet_size), 192);
    EXPECT_EQ(streams_of(v, 0), SIMPLE_STREAMS);
}

TEST(TransportStream, PacketsOf204BytesAreNotATransportStream) {
    bytes in = simple_program(), out;
    for (size_t i = 0; i < in.size(); i += 188) append(out, concat({bytes(in.begin() + long(i), in.begin() + long(i + 188)), filled(16, 0)}));
    catalogue_view v = open_bytes(out);
    ASSERT_EQ(v.result, 0);
    EXPECT_NE(+(v.file.system_stream_type), SYSTEM_STREAM_TS);
}

// tstools' ps2ts writes its PAT at the end of the packet, after stuffing that
// the pointer_field jumps over.
TEST(TransportStream, PointerFieldIsFollowedToTheSection) {
    bytes s = concat({section_at_packet_end(0, pat_section({{1, 0x1000}})),
                      section_at_packet_end(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}})),
                      pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0), payload_packet(0x100)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    ASSERT_EQ(v.programs.size(), 1u);
    EXPECT_EQ(+(v.programs[0].info.pmt_pid), 0x1000);
    EXPECT_EQ(streams_of(v, 0), SIMPLE_STREAMS);
}

// The network entry of a PAT is a program without streams, holding the NIT's
// body; files cut or remuxed from DVB captures often lost the NIT, and the
// entry then stays without descriptors while the programs are read as ever.
TEST(TransportStream, NetworkEntryWithOrWithoutItsSection) {
    const bytes nit_body = {0xF0, 0x03, 0x40, 0x01, 'N', 0xF0, 0x00};
    const bytes nit = section_packets(0x10, psi_section(0x40, 1, 0, 0, nit_body));
    // A private section: no section syntax (so no section numbers), private_indicator 1, the CRC.
    const bytes private_nit = section_packets(
        0x10, concat({{0x40, 0x70, uint8_t(nit_body.size() + 4)}, nit_body, {0x12, 0x34, 0x56, 0x78}}));
    const struct {
        const char* name;
        std::vector<pat_entry> pat;
        bool with_nit;
        bool private_section = false;
    } cases[] = {
        {"network first, NIT kept", {{0, 0x10}, {1, 0x1000}}, true},
        {"network first, no NIT", {{0, 0x10}, {1, 0x1000}}, false},
        {"network last, no NIT", {{1, 0x1000}, {0, 0x10}}, false},
        {"network first, NIT without section syntax", {{0, 0x10}, {1, 0x1000}}, true, true},
    };
    for (const auto& c : cases) {
        bytes s = section_packets(0, pat_section(c.pat));
        if (c.with_nit) append(s, c.private_section ? private_nit : nit);
        append(s, simple_program());
        catalogue_view v = open_bytes(s);
        ASSERT_EQ(v.result, 0) << c.name;
        EXPECT_EQ(v.errors, NO_ERRORS) << c.name;
        EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_TS) << c.name;
        ASSERT_EQ(v.programs.size(), 2u) << c.name;
        const size_t network = c.pat[0].program_number == 0 ? 0 : 1;
        const program_view& n = v.programs[network];
        EXPECT_EQ(+(n.info.program_number), 0) << c.name;
        EXPECT_EQ(+(n.info.pmt_pid), 0x10) << c.name;
        EXPECT_EQ(+(n.info.section_syntax_indicator), c.with_nit && !c.private_section ? 1 : 0) << c.name;
        EXPECT_EQ(+(n.info.private_indicator), c.private_section ? 1 : 0) << c.name;
        EXPECT_EQ(n.descriptors, c.with_nit ? nit_body : bytes{}) << c.name;
        EXPECT_TRUE(n.streams.empty()) << c.name;
        EXPECT_EQ(+(v.programs[1 - network].info.program_number), 1) << c.name;
        EXPECT_EQ(streams_of(v, 1 - network), SIMPLE_STREAMS) << c.name;
    }
}

TEST(TransportStream, PatOfFortyProgramsGivesThirtyTwo) {
    std::vector<pat_entry> entries;
    for (uint16_t i = 0; i < 40; ++i) entries.push_back({uint16_t(i + 1), uint16_t(0x1000 + i)});
    bytes s = section_packets(0, pat_section(entries));
    for (uint16_t i = 0; i < 32; ++i)
        append(s, section_packets(uint16_t(0x1000 + i), pmt_section(uint16_t(i + 1), uint16_t(0x200 + i), {}, {{3, uint16_t(0x200 + i), {}}})));
    for (uint16_t i = 0; i < 32; ++i) append(s, pes_packet(uint16_t(0x200 + i), uint8_t(0xC0 + (i & 31))));
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs.size(), 32u);
    EXPECT_EQ(+(v.programs[31].info.program_number), 32);
    EXPECT_EQ(describe(v.stream(31, 0)), "type 3 kind 2 pid 543 id 0xDF sub 0x00 desc 0 pes_sc 0 ts_sc 0");
}

// The PMT is the authority: a stream whose PES packets begin after the window
// (or never in it) is kept, with stream_id and scrambling 0.
TEST(TransportStream, StreamWithoutPesStartInTheWindowIsKept) {
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})),
                      section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}, {3, 0x102, {}},
                                                                         {0x24, 0x103, {}}})),
                      pes_packet(0x100, 0xE0), payload_packet(0x101), pes_packet(0x102, 0xC2, 2)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{
                                    "type 2 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 3 kind 2 pid 257 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 3 kind 2 pid 258 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 2",
                                    "type 36 kind 0 pid 259 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}));
}

TEST(TransportStream, PmtPidThatNeverOccursFallsBackToTheScan) {
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})), pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0),
                      pes_packet(0x100, 0xE0)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    ASSERT_EQ(v.programs.size(), 1u);
    EXPECT_EQ(+(v.programs[0].info.program_number), 0);
    EXPECT_EQ(+(v.programs[0].info.pmt_pid), 0);
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{
                                    "type 0 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}));
}

TEST(TransportStream, ScrambledStreamKeepsStreamIdZero) {
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})),
                      section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}})),
                      pes_packet(0x100, 0xE0, 0, 1), pes_packet(0x101, 0xC0, 2)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{
                                    "type 2 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 1 ts_sc 0",
                                    "type 3 kind 2 pid 257 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 2"}));
}

TEST(TransportStream, KindsFromStreamTypesAndDescriptors) {
    bytes ac3_reg = {0x05, 0x04, 'A', 'C', '-', '3'};
    bytes hdmv_reg = {0x05, 0x04, 'H', 'D', 'M', 'V'};
    bytes aes3_reg = {0x05, 0x04, 'B', 'S', 'S', 'D'};
    bytes ac3_desc = {0x6A, 0x01, 0x00};
    bytes short_reg = {0x05, 0x08, 'A', 'C', '-', '3'};  // claims more than it holds: ignored
    bytes dts_desc = {0x7B, 0x05, 0x38, 0x1F, 0xE0, 0x18, 0x00};
    bytes dts_reg = {0x05, 0x04, 'D', 'T', 'S', '2'};
    bytes dts_hd = {0x7F, 0x02, 0x0E, 0x00};
    bytes cue_reg = {0x05, 0x04, 'C', 'U', 'E', 'I'};
    bytes eac3_desc = {0x7A, 0x01, 0x00};
    struct row {
        uint8_t stream_type;
        bytes es_info;
        uint8_t stream_id;  // of the first PES packet; 0: the PID carries sections
        const char* expected;
    };
    const row rows[] = {
        {6, ac3_reg, 0xBD, "type 6 kind 3 pid 256 id 0xBD sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        {0x80, hdmv_reg, 0xBD, "type 128 kind 9 pid 257 id 0xBD sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        {6, aes3_reg, 0xBD, "type 6 kind 5 pid 258 id 0xBD sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        {6, ac3_desc, 0xBD, "type 6 kind 3 pid 259 id 0xBD sub 0x00 desc 3 pes_sc 0 ts_sc 0"},
        {6, short_reg, 0xBD, "type 6 kind 0 pid 260 id 0xBD sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        // LATM, HEVC, MPEG-4 video: any stream type may carry PES packets.
        {0x11, {}, 0xC0, "type 17 kind 2 pid 261 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        {0x80, ac3_reg, 0xBD, "type 128 kind 0 pid 262 id 0xBD sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        {0x24, {}, 0xE0, "type 36 kind 0 pid 263 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        {0x10, {}, 0xE1, "type 16 kind 0 pid 264 id 0xE1 sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        // DTS: the ATSC and Blu-ray stream types, and private data with a DTS descriptor or registration.
        {0x82, {}, 0xBD, "type 130 kind 6 pid 265 id 0xBD sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        {0x85, {}, 0xFD, "type 133 kind 6 pid 266 id 0xFD sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        {0x86, {}, 0xFD, "type 134 kind 6 pid 267 id 0xFD sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        {0x8A, {}, 0xBD, "type 138 kind 6 pid 268 id 0xBD sub 0x00 desc 0 pes_sc 0 ts_sc 0"},
        {6, dts_desc, 0xBD, "type 6 kind 6 pid 269 id 0xBD sub 0x00 desc 7 pes_sc 0 ts_sc 0"},
        {6, dts_reg, 0xBD, "type 6 kind 6 pid 270 id 0xBD sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        {6, dts_hd, 0xBD, "type 6 kind 6 pid 271 id 0xBD sub 0x00 desc 4 pes_sc 0 ts_sc 0"},
        // SCTE-35 cue sections share 0x86 and say so; their PID carries no PES.
        {0x86, cue_reg, 0, "type 134 kind 0 pid 272 id 0x00 sub 0x00 desc 6 pes_sc 0 ts_sc 0"},
        // E-AC-3 has no kind of its own.
        {6, eac3_desc, 0xBD, "type 6 kind 0 pid 273 id 0xBD sub 0x00 desc 3 pes_sc 0 ts_sc 0"},
    };
    std::vector<pmt_stream> listed;
    bytes packets;
    std::vector<std::string> expected;
    uint16_t pid = 0x100;
    for (const row& r : rows) {
        listed.push_back({r.stream_type, pid, r.es_info});
        append(packets, r.stream_id ? pes_packet(pid, r.stream_id)
                                    : section_packets(pid, psi_section(0xFC, 0, 0, 0, filled(20, 0xFF))));
        expected.push_back(r.expected);
        ++pid;
    }
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})),
                      section_packets(0x1000, pmt_section(1, 0x100, {0x0E, 0x03, 0xC0, 0x00, 0x00}, listed)), packets});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.programs[0].descriptors, (bytes{0x0E, 0x03, 0xC0, 0x00, 0x00}));
    EXPECT_EQ(streams_of(v, 0), expected);
    EXPECT_EQ(v.programs[0].streams[0].descriptors, ac3_reg);
}

// A CUEI registration in the program info marks 0x86 as cue sections too.
TEST(TransportStream, ProgramCueRegistrationKeepsTypeEightySixOutOfDts) {
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})),
                      section_packets(0x1000, pmt_section(1, 0x100, {0x05, 0x04, 'C', 'U', 'E', 'I'},
                                                          {{2, 0x100, {}}, {0x86, 0x101, {}}})),
                      pes_packet(0x100, 0xE0), section_packets(0x101, psi_section(0xFC, 0, 0, 0, filled(20, 0xFF)))});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.stream(0, 1).stream_kind), STREAM_KIND_OTHER);
}

TEST(TransportStream, FirstSectionIsFoundAfterLaterOnes) {
    bytes sec0 = pmt_section(1, 0x100, {}, {{2, 0x100, {}}}, 0, 1);
    bytes sec1 = pmt_section(1, 0x100, {}, {{3, 0x101, {}}}, 1, 1);
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})), section_packets(0x1000, sec1),
                      section_packets(0x1000, sec0), section_packets(0x1000, sec1), pes_packet(0x100, 0xE0),
                      pes_packet(0x101, 0xC0)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v, 0), SIMPLE_STREAMS);
}

TEST(TransportStream, SectionSpanningPackets) {
    std::vector<pmt_stream> many;
    for (uint16_t i = 0; i < 50; ++i) many.push_back({3, uint16_t(0x200 + i), {0x0A, 0x04, 'e', 'n', 'g', 0x00}});
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})), section_packets(0x1000, pmt_section(1, 0x200, {}, many))});
    for (uint16_t i = 0; i < 50; ++i) append(s, pes_packet(uint16_t(0x200 + i), uint8_t(0xC0 + (i & 31))));
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs[0].streams.size(), 50u);
    EXPECT_EQ(v.programs[0].streams[49].descriptors, (bytes{0x0A, 0x04, 'e', 'n', 'g', 0x00}));
    EXPECT_EQ(+(v.stream(0, 49).pid), 0x200 + 49);
}

TEST(TransportStream, PmtOfSeventyStreamsGivesSixtyFour) {
    std::vector<pmt_stream> many;
    for (uint16_t i = 0; i < 70; ++i) many.push_back({4, uint16_t(0x300 + i), {}});
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})), section_packets(0x1000, pmt_section(1, 0x300, {}, many))});
    for (uint16_t i = 0; i < 70; ++i) append(s, pes_packet(uint16_t(0x300 + i), 0xC0));
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs[0].streams.size(), 64u);
    EXPECT_EQ(+(v.stream(0, 63).pid), 0x300 + 63);
}

// A PID that the PAT or a section promises but the source never carries is
// looked for within the probe window only: a large file is not read to its
// end at open. Here 4 MiB of null packets follow, with a window of 1 MiB.
TEST(TransportStream, AbsentPsiIsLookedForWithinTheProbeWindow) {
    constexpr int64_t MIB = 1048576;
    const bytes pes = concat({pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0)});
    const struct {
        const char* name;
        bytes psi;
        size_t programs;
        std::vector<std::string> last_program;
    } cases[] = {
        // No PMT: the scan builds program 0 from the PES headers.
        {"PMT PID never occurs", section_packets(0, pat_section({{1, 0x1000}})), 1,
         {"type 0 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
          "type 0 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}},
        {"NIT never occurs",
         concat({section_packets(0, pat_section({{0, 0x10}, {1, 0x1000}})),
                 section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}}))}),
         2, SIMPLE_STREAMS},
        // The table ends with the section that is there.
        {"second PMT section never occurs",
         concat({section_packets(0, pat_section({{1, 0x1000}})),
                 section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}}, 0, 1))}),
         1, {SIMPLE_STREAMS[0]}},
    };
    for (const auto& c : cases) {
        bytes data = concat({c.psi, pes});
        while (int64_t(data.size()) < 4 * MIB) append(data, payload_packet(0x1FFF));
        open_options o;
        o.probe_size_mib = 1;
        const catalogue_view v = open_bytes(data, o);
        ASSERT_EQ(v.result, 0) << c.name;
        EXPECT_EQ(v.errors, NO_ERRORS) << c.name;
        EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_TS) << c.name;
        ASSERT_EQ(v.programs.size(), c.programs) << c.name;
        EXPECT_EQ(streams_of(v, c.programs - 1), c.last_program) << c.name;
        // One window and one read buffer beyond it at most.
        EXPECT_LE(v.furthest_read, 2 * MIB) << c.name;
    }
}

// When a PMT is missing the scan builds program 0 alone: what the PAT route
// had found for the other programs is dropped, not mixed in.
TEST(FallbackScan, StartsFromAnEmptyCatalogue) {
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}, {2, 0x1001}})),
                      section_packets(0x1000, pmt_section(1, 0x100, {0x0E, 0x03, 0xC0, 0x00, 0x00}, {{2, 0x100, {}}})),
                      pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs.size(), 1u);
    EXPECT_EQ(+(v.programs[0].info.program_number), 0);
    EXPECT_TRUE(v.programs[0].descriptors.empty());
    // The scan knows no PSI: the PMT's PID carries something that is not a
    // PES header and is listed as a stream of kind 0.
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{
                                    "type 0 kind 0 pid 4096 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}));
}

TEST(FallbackScan, BuildsOneProgramFromPesHeaders) {
    bytes s = concat({pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0), pes_packet(0x102, 0xBD), pes_packet(0x103, 0xC1, 1),
                      pes_packet(0x100, 0xE0), payload_packet(0x1FFF), pes_packet(0x0F, 0xE0)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_TS);
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{
                                    "type 0 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 0 pid 258 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 0 pid 259 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 1"}));
}

TEST(FallbackScan, SearchModeOneStopsAtTheFirstVideo) {
    bytes s = concat({pes_packet(0x101, 0xC0), pes_packet(0x100, 0xE0), pes_packet(0x102, 0xC1), pes_packet(0x100, 0xE0)});
    open_options o;
    o.stream_search_mode = 1;
    catalogue_view v = open_bytes(s, o);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{
                                    "type 0 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
                                    "type 0 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}));
}

TEST(FallbackScan, NoStreamAtAllFailsWithBothMessages) {
    bytes s = repeat(payload_packet(0x1FFF), 4);
    catalogue_view v = open_bytes(s);
    EXPECT_EQ(v.result, 1);
    EXPECT_EQ(v.errors, (std::vector<std::string>{"No elementary streams found", "Unknown file type"}));
}

// Lengths that claim more than the section holds end the table there; what
// was read before stays, and nothing is read outside the section.
TEST(DamagedPsi, LengthsPastTheSectionEndTheTable) {
    bytes pmt = pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}});
    // Second entry's ES_info_length: 0xFFF, far past the section.
    size_t second = 3 + 5 + 4 + 5;
    pmt[second + 3] = 0xFF;
    pmt[second + 4] = 0xFF;
    bytes s = concat({section_packets(0, pat_section({{1, 0x1000}})), section_packets(0x1000, pmt), pes_packet(0x100, 0xE0),
                      pes_packet(0x101, 0xC0)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v, 0), (std::vector<std::string>{SIMPLE_STREAMS[0]}));

    bytes pat = pat_section({{1, 0x1000}});
    pat[1] = 0xB3;  // section_length 0x3xx: runs into the following packets
    bytes s2 = concat({section_packets(0, pat), section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}})),
                       pes_packet(0x100, 0xE0)});
    catalogue_view v2 = open_bytes(s2);
    EXPECT_EQ(v2.result, 0);
    EXPECT_EQ(+(v2.file.system_stream_type), SYSTEM_STREAM_TS);
}

}  // namespace

// Edges of the PSI search: what each packet or section holds decides whether
// the PAT and PMT are read, and nothing past the packet, the section or the
// probe window is taken for them.
TEST(TransportStream, PsiAtTheEdgesOfPacketsAndWindow) {
    constexpr size_t MIB = 1048576;
    const bytes pat = pat_section({{1, 0x1000}});
    // A PAT packet whose pointer_field skips the whole payload left: no section
    // starts in it (the PAT comes in the next one).
    bytes pointer_to_end = {183};
    append(pointer_to_end, filled(183, 0xFF));
    // Between the two packets of a PAT, a payload unit start whose adaptation
    // field fills the packet: the next packet's bytes are no pointer_field.
    const bytes program = simple_program();  // its PAT packet first
    const bytes split_pat = section_packets(0, pat, 175);  // the section header alone in the first
    bytes filled_by_adaptation = ts_packet(0, {}, {.unit_start = true, .counter = 1, .adaptation_bytes = 184});
    filled_by_adaptation[3] |= 0x10;  // adaptation_field_control 3: a payload of no bytes
    const bytes no_room = concat({bytes(split_pat.begin(), split_pat.begin() + 188), filled_by_adaptation,
                                  bytes(split_pat.begin() + 188, split_pat.end())});
    // A stream whose PAT comes behind junk that spans the probe window's end:
    // the search stops at the window's end (the junk is not read to its end),
    // the PAT is outside the window, so the PMT before it is not used and the
    // PES headers give the streams (program 0 from the scan).
    bytes behind_junk = concat({section_packets(0x1000, pmt_section(1, 0x100, {}, {{2, 0x100, {}}, {3, 0x101, {}}})),
                                pes_packet(0x100, 0xE0), pes_packet(0x101, 0xC0)});
    while (behind_junk.size() + 188 < MIB - 100) append(behind_junk, payload_packet(0x1FFF));
    append(behind_junk, filled(3 * MIB - behind_junk.size(), 0x00));  // the window ends in it
    append(behind_junk, section_packets(0, pat));
    for (int i = 0; i < 10; ++i) append(behind_junk, payload_packet(0x1FFF));
    // A 192-byte stream read from its sync bytes at offset 4 whose payload
    // holds a pack start code: a transport stream all the same.
    bytes pack_in_payload = simple_program();
    append(pack_in_payload, ts_packet(0x101, concat({pack_header_mpeg2(), filled(170, 0x22)})));
    const struct {
        const char* name;
        bytes source;
        int32_t probe_size_mib;
        int32_t packet_size;
        int32_t program_number;
        std::vector<std::string> streams;
    } cases[] = {
        {"pointer_field equal to the payload left",
         concat({ts_packet(0, pointer_to_end, {.unit_start = true}), simple_program()}), 0, 188, 1, SIMPLE_STREAMS},
        {"183-byte adaptation field in a payload unit start",
         concat({no_room, bytes(program.begin() + 188, program.end())}), 0, 188, 1, SIMPLE_STREAMS},
        {"PAT whose section header continues in the next packet",
         concat({section_packets(0, pat, 180), bytes(program.begin() + 188, program.end())}), 0, 188, 1,
         SIMPLE_STREAMS},
        {"PAT behind junk across the probe window's end", behind_junk, 1, 188, 0,
         {"type 0 kind 0 pid 4096 id 0x00 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
          "type 0 kind 1 pid 256 id 0xE0 sub 0x00 desc 0 pes_sc 0 ts_sc 0",
          "type 0 kind 2 pid 257 id 0xC0 sub 0x00 desc 0 pes_sc 0 ts_sc 0"}},
        {"192-byte packets with a pack start code in a payload", with_time_codes(pack_in_payload), 0, 192, 1,
         SIMPLE_STREAMS},
    };
    for (const auto& c : cases) {
        open_options o;
        o.probe_size_mib = c.probe_size_mib;
        const catalogue_view v = open_bytes(c.source, o);
        ASSERT_EQ(v.result, 0) << c.name;
        EXPECT_EQ(v.errors, NO_ERRORS) << c.name;
        EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_TS) << c.name;
        EXPECT_EQ(+(v.file.ts_packet_size), c.packet_size) << c.name;
        ASSERT_EQ(v.programs.size(), 1u) << c.name;
        EXPECT_EQ(+(v.programs[0].info.program_number), c.program_number) << c.name;
        EXPECT_EQ(streams_of(v, 0), c.streams) << c.name;
        // One window and one read buffer beyond it at most.
        EXPECT_LE(v.furthest_read, int64_t(2 * MIB)) << c.name;
    }
}

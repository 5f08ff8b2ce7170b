// Program streams built pack by pack: MPEG-1 and MPEG-2 packs, PES streams,
// DVD substreams and navigation packets, program stream maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue_view.h"
#include "support/stream_builders.h"

namespace {

const std::vector<std::string> NO_ERRORS;

bytes packed(const bytes& packet) { return concat({pack_header_mpeg2(), packet}); }

bytes video(uint8_t id = 0xE0) { return packed(pes(id, filled(200, 0x11))); }
bytes audio(uint8_t id = 0xC0) { return packed(pes(id, filled(200, 0x22))); }
bytes ac3(uint8_t sub, uint16_t pointer = 1, uint8_t frames = 2) {
    return packed(dvd_substream_pes(sub, frames, pointer, filled(200, 0x33)));
}
bytes lpcm(uint8_t sub, uint8_t b1 = 0x01, uint8_t b2 = 0x00) {
    return packed(dvd_substream_pes(sub, 1, 4, concat({{b1, b2, 0x80}, filled(200, 0x44)})));
}
bytes subpicture(uint8_t sub) { return packed(pes(0xBD, concat({{sub}, filled(100, 0x55)}))); }
bytes nav() { return concat({pack_header_mpeg2(), system_header(), nav_packets()}); }

std::vector<std::string> streams_of(const catalogue_view& v) {
    std::vector<std::string> out;
    if (v.programs.empty()) return out;
    for (const stream_view& s : v.programs[0].streams) out.push_back(describe(s.info));
    return out;
}

std::string rec(int kind, int id, int sub = 0, int type = 0, int desc = 0, int pes_sc = 0) {
    char text[120];
    std::snprintf(text, sizeof text, "type %d kind %d pid 0 id 0x%02X sub 0x%02X desc %d pes_sc %d ts_sc 0", type,
                  kind, id, sub, desc, pes_sc);
    return text;
}

TEST(ProgramStream, Mpeg2PacksAndPesStreams) {
    bytes s = concat({video(), audio(), packed(pes(0xE0, filled(50, 1), {.scrambling = 2})), audio(0xC3), padding_packet(100), video()});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.errors, NO_ERRORS);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(+(v.file.num_programs), 1);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0), rec(2, 0xC0), rec(2, 0xC3)}));
}

TEST(ProgramStream, Mpeg1PacksAndPrivateStream1) {
    bytes s = concat({pack_header_mpeg1(), pes(0xE0, filled(100, 1), {.mpeg1 = true}), pack_header_mpeg1(),
                      pes(0xBD, filled(100, 2), {.mpeg1 = true}), pack_header_mpeg1(), pes(0xC0, filled(100, 3), {.mpeg1 = true})});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_MPEG1);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0), rec(0, 0xBD), rec(2, 0xC0)}));
}

TEST(ProgramStream, FirstValidPackHeaderDecides) {
    bytes s = concat({pack_header_mpeg1(), pes(0xE0, filled(100, 1), {.mpeg1 = true}), video()});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_MPEG1);
}

TEST(ProgramStream, PesBeforeTheFirstPackIsNotRecorded) {
    bytes bad = pack_header_mpeg2();
    bad[4] = 0x00;  // no valid marker bits
    bytes s = concat({bad, pes(0xC5, filled(100, 1)), video(), audio()});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0), rec(2, 0xC0)}));
}

// A DVD VOB: every stream in order of first appearance.
TEST(ProgramStream, DvdVobUnderAVobName) {
    bytes s = concat({nav(), video(), ac3(0x80), lpcm(0xA1), subpicture(0x20), video(), subpicture(0x21), ac3(0x80), nav()});
    open_options o;
    o.name = "VTS_01_1.VOB";
    catalogue_view v = open_bytes(s, o);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(10, 0xBF, 0), rec(11, 0xBF, 1), rec(1, 0xE0), rec(3, 0xBD, 0x80),
                                                        rec(4, 0xBD, 0xA1), rec(8, 0xBD, 0x20), rec(8, 0xBD, 0x21)}));
}

TEST(ProgramStream, SubpictureBeforeDvdEvidenceUnderAnotherName) {
    bytes s = concat({video(), subpicture(0x20), ac3(0x81), subpicture(0x21)});
    catalogue_view v = open_bytes(s);  // name "source.bin"
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0), rec(0, 0xBD), rec(3, 0xBD, 0x81), rec(8, 0xBD, 0x21)}));
}

TEST(ProgramStream, SubstreamConditionsAreCheckedPacketByPacket) {
    bytes s = concat({video(),
                      ac3(0x80, 2016),          // pointer too large: looked at again later
                      ac3(0x82, 1, 16),         // too many frame headers
                      lpcm(0xA0, 0x01, 0x80),   // 24-bit samples
                      lpcm(0xA4, 0x01, 0x40),   // 20-bit samples
                      lpcm(0xA5, 0x01, 0xC0),   // reserved sample size
                      lpcm(0xA2, 0x01, 0x20),   // 192 kHz sampling
                      lpcm(0xA3, 0x15, 0x00),   // frame number 21
                      packed(dvd_substream_pes(0x88, 2, 1, filled(50, 0))),  // DTS
                      packed(dvd_substream_pes(0x89, 2, 2, filled(50, 0))),  // DTS pointer not 1
                      packed(dvd_substream_pes(0x90, 2, 2015, filled(50, 0))),  // SDDS
                      ac3(0x80, 2015), lpcm(0xA0)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    // The first rejected AC-3 packet comes before any DVD evidence, so private
    // stream 1 is also recorded once as a stream of its own.
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0), rec(0, 0xBD), rec(4, 0xBD, 0xA0), rec(4, 0xBD, 0xA4),
                                                        rec(6, 0xBD, 0x88), rec(7, 0xBD, 0x90), rec(3, 0xBD, 0x80)}));
}

TEST(ProgramStream, NavigationPacketsMarkDvdData) {
    bytes s = concat({nav(), video(), subpicture(0x20)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(10, 0xBF, 0), rec(11, 0xBF, 1), rec(1, 0xE0), rec(8, 0xBD, 0x20)}));
}

TEST(ProgramStream, SearchModesStopEarly) {
    // The subpicture comes before any DVD evidence: private stream 1 of kind 0.
    bytes s = concat({audio(), video(), audio(0xC1), subpicture(0x20), video(0xE1)});
    struct mode_case {
        int32_t mode;
        size_t streams;
    };
    for (mode_case c : {mode_case{0, 5}, mode_case{1, 2}, mode_case{2, 1}, mode_case{3, 2}}) {
        open_options o;
        o.stream_search_mode = c.mode;
        catalogue_view v = open_bytes(s, o);
        ASSERT_EQ(v.result, 0);
        EXPECT_EQ(v.programs[0].streams.size(), c.streams) << "mode " << c.mode;
    }
}

TEST(ProgramStream, MoreThan64StreamsGive64) {
    bytes s;
    for (int id = 0xC0; id <= 0xDF; ++id) append(s, audio(uint8_t(id)));
    for (int id = 0xE0; id <= 0xEF; ++id) append(s, video(uint8_t(id)));
    for (int sub = 0x80; sub <= 0x87; ++sub) append(s, ac3(uint8_t(sub)));
    for (int sub = 0x90; sub <= 0x97; ++sub) append(s, packed(dvd_substream_pes(uint8_t(sub), 1, 4, filled(40, 0))));
    for (int sub = 0x88; sub <= 0x8F; ++sub) append(s, packed(dvd_substream_pes(uint8_t(sub), 1, 1, filled(40, 0))));

    test_host host;
    host.files["many.mpg"] = s;
    mpgdmux_instance* inst = host.create(host.host_files(int64_t(s.size())));
    ASSERT_EQ(mpegDemuxOpen(inst, 0, "many.mpg"), 0);
    program_info_struct program;
    ASSERT_EQ(mpegDemuxGetProgramInfo(inst, &program, 0), 0);
    EXPECT_EQ(+(program.num_streams), 64);
    stream_info_struct stream;
    EXPECT_EQ(mpegDemuxGetStreamInfo(inst, &stream, 0, 63), 0);
    EXPECT_EQ(+(stream.substream_id), 0x97);
    EXPECT_EQ(mpegDemuxGetStreamInfo(inst, &stream, 0, 64), 1);
    EXPECT_EQ(host.error_texts(), std::vector<std::string>{"Invalid stream number 64, range is 0 .. 64"});
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(ProgramStreamMap, ReplacesWhatWasFoundAndEndsDiscovery) {
    bytes lang = {0x0A, 0x04, 'd', 'e', 'u', 0x00};
    bytes lpcm_desc = {0x40, 0x08, 'D', 'V', 'D', 'A', 'L', 'P', 'C', 'M'};
    bytes map = program_stream_map({{0x02, 0xE0, {}}, {0x03, 0xC0, lang}, {0x06, 0xC1, lpcm_desc}, {0x1B, 0xE1, {}}},
                                   {0x05, 0x04, 'T', 'E', 'S', 'T'});
    bytes s = concat({audio(0xC5), packed(map), video(), audio(0xC7)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.programs[0].descriptors, (bytes{0x05, 0x04, 'T', 'E', 'S', 'T'}));
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0, 0, 2), rec(2, 0xC0, 0, 3, 6), rec(4, 0xC1, 0, 6, 10),
                                                        rec(1, 0xE1, 0, 0x1B)}));
    EXPECT_EQ(v.programs[0].streams[1].descriptors, lang);
}

// DVD-style muxers (VLC among them) write the private stream 1 substream id
// as elementary_stream_id: the entry names substream 0x80 of stream 0xBD.
TEST(ProgramStreamMap, SubstreamIdsBelowPesStreamIds) {
    bytes map = program_stream_map({{0x02, 0xE0, {}}, {0x81, 0x80, {}}, {0x81, 0x81, {}}});
    bytes s = concat({packed(map), video(), ac3(0x81), ac3(0x80)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0, 0, 2), rec(3, 0xBD, 0x80, 0x81), rec(3, 0xBD, 0x81, 0x81)}));
}

TEST(ProgramStreamMap, Ac3EntriesOfPrivateStream1GetTheSubstreamsFound) {
    bytes map = program_stream_map({{0x81, 0xBD, {}}, {0x81, 0xBD, {}}, {0x02, 0xE0, {}}});
    bytes s = concat({packed(map), video(), ac3(0x82), ac3(0x82), ac3(0x80)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(3, 0xBD, 0x82, 0x81), rec(3, 0xBD, 0x80, 0x81), rec(1, 0xE0, 0, 2)}));
}

TEST(ProgramStreamMap, SubpictureBeforeAnyAc3EndsTheAssignment) {
    bytes map = program_stream_map({{0x81, 0xBD, {}}});
    bytes s = concat({packed(map), subpicture(0x20), ac3(0x80)});
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(3, 0xBD, 0x00, 0x81)}));
}

TEST(ProgramStreamMap, MoreThan64EntriesGive64) {
    std::vector<psm_entry> entries;
    for (int i = 0; i < 70; ++i) entries.push_back({0x03, uint8_t(0xC0 + (i % 32)), {0x0A, 0x01, uint8_t(i)}});
    catalogue_view v = open_bytes(concat({packed(program_stream_map(entries)), video()}));
    ASSERT_EQ(v.result, 0);
    ASSERT_EQ(v.programs[0].streams.size(), 64u);
    EXPECT_EQ(v.programs[0].streams[63].descriptors, (bytes{0x0A, 0x01, 63}));
}

TEST(ProgramStreamMap, EmptyMapLetsDiscoveryGoOn) {
    catalogue_view v = open_bytes(concat({packed(program_stream_map({})), video(), audio()}));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0), rec(2, 0xC0)}));
    // Streams found before an empty map stay: they are not looked for again.
    catalogue_view before = open_bytes(concat({audio(0xC4), packed(program_stream_map({})), video(), audio(0xC4)}));
    ASSERT_EQ(before.result, 0);
    EXPECT_EQ(streams_of(before), (std::vector<std::string>{rec(2, 0xC4), rec(1, 0xE0)}));
}

// Lengths inside the map that run past it end the map there.
TEST(ProgramStreamMap, DamagedLengthsStayInsideTheMap) {
    bytes map = program_stream_map({{0x02, 0xE0, {}}, {0x03, 0xC0, {0x0A, 0x01, 0x00}}});
    size_t second_info_length = 6 + 4 + 2 + 4 + 2;  // header, flags and info length, map length, first entry, type and id
    map[second_info_length] = 0xFF;
    map[second_info_length + 1] = 0xF0;
    catalogue_view v = open_bytes(concat({packed(map), video(), audio()}));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(streams_of(v), (std::vector<std::string>{rec(1, 0xE0, 0, 2)}));

    bytes map2 = program_stream_map({{0x02, 0xE0, {}}});
    map2[8] = 0x7F;  // program_stream_info_length far past the map
    catalogue_view v2 = open_bytes(concat({packed(map2), video(), audio()}));
    ASSERT_EQ(v2.result, 0);
    EXPECT_EQ(+(v2.programs[0].info.descriptor_length), 0);
}

TEST(ProgramStream, NoPackNoStreams) {
    // Pack headers with invalid marker bits only: discovery finds nothing and
    // the probe goes on; the result is an elementary stream without streams.
    bytes bad = pack_header_mpeg2();
    bad[4] = 0x00;
    catalogue_view v = open_bytes(repeat(concat({bad, pes(0xE0, filled(100, 1))}), 3));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_PS);  // the bare PES scan found 0xE0
    EXPECT_EQ(v.errors.front(), "No elementary streams found");
}

TEST(ProgramStream, PacksWithoutStreamsAreWalkedOnce) {
    // Packs that carry only padding: the discovery at offset 0 and the one of
    // the pack scan each walk the whole source and fail once; the scan does not
    // start again at every later pack (which would cost time quadratic in the
    // probe window and one message per pack).
    bytes s = repeat(concat({pack_header_mpeg2(), padding_packet(2000)}), 300);
    catalogue_view v = open_bytes(s);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(+(v.file.system_stream_type), SYSTEM_STREAM_ES);
    EXPECT_EQ(+(v.programs.at(0).info.num_streams), 0);
    EXPECT_EQ(v.errors, (std::vector<std::string>{"No elementary streams found", "No elementary streams found"}));
}

}  // namespace

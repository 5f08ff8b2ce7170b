// Damaged transport streams: lost and repeated packets, junk between packets,
// a source cut short. What is delivered, and what the library says about it
// through the warning sink (with byte positions).
#include <cstdio>
#include <string>

#include "demux_rig.h"

using namespace demux_test;

namespace {

constexpr int VIDEO = 0x100;
constexpr int OTHER = 0x200;  // in the source, not selected

std::vector<stream_spec> video_only() { return {{STREAM_KIND_VIDEO, VIDEO, 0xe0, 0, 2}}; }

// The packets of one PES packet of n whole packets (counters from cc on).
bytes pes_in_packets(int pid, size_t n, int& cc, uint8_t fill) {
    return ts_packets(pid, pes(0xe0, filler(n * 184 - 14, fill), {.pts = 90}), cc);
}

bytes packet_range(const bytes& packets, size_t from, size_t to) {
    return bytes(packets.begin() + long(from * 188), packets.begin() + long(to * 188));
}

bytes operator+(bytes a, const bytes& b) {
    append(a, b);
    return a;
}

struct copy_run {
    received got;
    std::vector<std::string> warnings;
};

// The catalogue's program: number 1, its PMT on PMT_PID.
constexpr int PMT_PID = 0x1000;
void program_one(mpgdmux_instance* inst) {
    inst->programs[0].info.program_number = 1;
    inst->programs[0].info.pmt_pid = PMT_PID;
}

// Copy delivery of the video stream, all pushed, the parser freed.
copy_run demux_video(const bytes& source, const std::function<void(mpgdmux_instance*)>& catalogue = program_one) {
    copy_run run;
    rig r(source, SYSTEM_STREAM_TS, video_only(), catalogue);
    memory_output out;
    int32_t n = r.parser();
    EXPECT_EQ(r.add(n, 0, out), 0);
    push_all(r.inst, n);
    size_t at = 0;
    for (const packet_info& rec : out.records) {
        take(run.got, rec, out.data.data() + at);
        at += size_t(rec.size);
    }
    mpegDemuxFreeParser(r.inst, n);
    for (const recorded_message& m : r.host.warnings) run.warnings.push_back(m.text);
    return run;
}

}  // namespace

// What each kind of damage says, exactly, and where: a gap on a selected PID
// (at the first packet after it), none on another PID or for a repeat, sync
// lost and found, a packet and its PES packet cut by the end of the source.
TEST(TsDamage, WarningsSayWhatWasLostAndWhere) {
    int cc = 0;
    const bytes video = pes_in_packets(VIDEO, 6, cc, 1);
    int other_cc = 0;
    const bytes other = pes_in_packets(OTHER, 3, other_cc, 2);
    bytes junk(100, 0xa5);
    struct damage {
        const char* name;
        bytes source;
        std::vector<std::string> warnings;
    };
    const damage cases[] = {
        {"intact", video, {}},
        {"one packet lost", packet_range(video, 0, 2) + packet_range(video, 3, 6),
         {"PID 0x0100: continuity gap at byte 376"}},
        {"a packet repeated", packet_range(video, 0, 3) + packet_range(video, 2, 6), {}},
        {"a packet lost on a PID not selected",
         packet_range(other, 0, 1) + packet_range(other, 2, 3) + video, {}},
        {"junk between packets", packet_range(video, 0, 2) + junk + packet_range(video, 2, 6),
         {"Sync lost at byte 376, found again at byte 476"}},
        {"cut by the end of the source", bytes(video.begin(), video.end() - 100),
         {"PID 0x0100: packet cut by the end of the source at byte 940",
          "PID 0x0100: PES packet cut by the end of the source at byte 0"}},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(demux_video(c.source).warnings, c.warnings);
    }
}

// The packets after a gap are delivered; the first record after it is marked.
// Only that one: the records before and after carry no mark.
TEST(TsDamage, PacketsAfterAGapDeliveredAndMarked) {
    int cc = 0;
    const bytes video = pes_in_packets(VIDEO, 6, cc, 1);
    bytes lost = packet_range(video, 0, 2) + packet_range(video, 4, 6);
    copy_run run = demux_video(lost);
    bytes es = filler(6 * 184 - 14, 1);
    bytes want(es.begin(), es.begin() + 2 * 184 - 14);
    want.insert(want.end(), es.begin() + 4 * 184 - 14, es.end());
    EXPECT_EQ(run.got.data, want);
    EXPECT_EQ(flagged_at(run.got, PACKET_AFTER_GAP), std::vector<size_t>{2 * 184 - 14});
    EXPECT_EQ(run.warnings, std::vector<std::string>{"PID 0x0100: continuity gap at byte 376"});
}

// A damaged source says a few lines per kind and stream, then that it says no
// more, and the count at the end.
TEST(TsDamage, WarningsCappedThenCounted) {
    int cc = 0;
    const bytes video = pes_in_packets(VIDEO, 24, cc, 1);
    bytes source;
    for (size_t i = 0; i < 24; i += 2) append(source, packet_range(video, i, i + 1));  // every other packet lost
    std::vector<std::string> want;
    for (int k = 1; k <= 8; ++k) want.push_back("PID 0x0100: continuity gap at byte " + std::to_string(k * 188));
    want.push_back("PID 0x0100: further continuity gaps not shown");
    want.push_back("PID 0x0100: 11 continuity gaps in all");
    EXPECT_EQ(demux_video(source).warnings, want);
}

// A lone 0x47 in junk whose "PID" is the selected one is no packet: nothing
// of the junk is delivered, whatever the search meets first.
TEST(TsDamage, LoneSyncByteInJunkNotTaken) {
    int cc = 0;
    const bytes video = pes_in_packets(VIDEO, 3, cc, 1);
    bytes junk(400, 0x5a);
    const bytes fake = ts_packet(VIDEO, bytes(184, 0x99), {.counter = 1, .stuff_with_adaptation = true});
    std::copy(fake.begin(), fake.begin() + 4, junk.begin() + 50);  // a header with no packet one period on
    for (size_t junk_first : {0, 1}) {
        SCOPED_TRACE(junk_first ? "junk first" : "junk after two packets");
        bytes source = junk_first ? junk + video : packet_range(video, 0, 2) + junk + packet_range(video, 2, 3);
        copy_run run = demux_video(source);
        EXPECT_EQ(run.got.data, filler(3 * 184 - 14, 1));
        EXPECT_TRUE(flagged_at(run.got, PACKET_AFTER_GAP).empty());
    }
}

// A real recording with packets dropped, as a capture loses them: every byte
// of the packets that arrive is delivered, the first after each gap marked,
// and each gap named at its byte.
TEST(TsDamage, RecordingWithDroppedPackets) {
    std::FILE* f = std::fopen(MPGDMUX_TEST_DATA "/ts_two_programs.ts", "rb");
    ASSERT_NE(f, nullptr);
    bytes ts;
    for (int c; (c = std::fgetc(f)) != EOF;) ts.push_back(uint8_t(c));
    std::fclose(f);
    ASSERT_EQ(ts.size() % 188, 0u);
    bytes damaged;
    std::vector<std::string> want_warnings;
    size_t video_packets = 0, dropped_payload = 0, drops = 0;
    bool after_drop = false;
    for (size_t at = 0; at < ts.size(); at += 188) {
        const uint8_t* packet = ts.data() + at;
        const bool video = ((packet[1] & 0x1f) << 8 | packet[2]) == VIDEO && (packet[3] & 0x10);
        // Every 40th packet of the video PID that starts no PES packet is lost.
        if (video && !(packet[1] & 0x40) && ++video_packets % 40 == 0) {
            dropped_payload += (packet[3] & 0x20) ? 183 - packet[4] : 184;
            ++drops;
            after_drop = true;
            continue;
        }
        if (video && after_drop) {
            want_warnings.push_back("PID 0x0100: continuity gap at byte " + std::to_string(damaged.size()));
            after_drop = false;
        }
        damaged.insert(damaged.end(), packet, packet + 188);
    }
    ASSERT_GE(drops, 3u);
    ASSERT_LE(drops, 8u);
    // The file's catalogue: program 1 (PMT 0x1000: 0x100, 0x101), program 2 (PMT 0x1001: 0x102, 0x103).
    auto catalogue = [](mpgdmux_instance* inst) {
        inst->file.info.num_programs = 2;
        for (int k = 0; k < 2; ++k) {
            program_record& prog = inst->programs[k];
            prog.info.program_number = k + 1;
            prog.info.pmt_pid = 0x1000 + k;
            prog.info.num_streams = 2;
            prog.streams[0].info.pid = 0x100 + 2 * k;
            prog.streams[1].info.pid = 0x101 + 2 * k;
        }
        inst->programs[0].streams[1].info.stream_kind = STREAM_KIND_MPEG_AUDIO;
    };
    const size_t intact = demux_video(ts, catalogue).got.data.size();
    copy_run run = demux_video(damaged, catalogue);
    EXPECT_EQ(run.got.data.size(), intact - dropped_payload);
    EXPECT_EQ(flagged_at(run.got, PACKET_AFTER_GAP).size(), drops);
    EXPECT_EQ(run.warnings, want_warnings);
}

// A section of another version (the CRC is not checked on the way).
bytes version(bytes section, int v) {
    section[5] = uint8_t(0xc1 | v << 1);
    return section;
}

// The PAT and PMTs are watched during the demux: a new version is said with
// the position of the packet that begins it and what it lists, and a stream
// it announces that the catalogue lacks is said where its first PES begins.
// The versions the demux starts with are no change.
TEST(TsDamage, ProgrammeChangesSaid) {
    int cc = 0, audio_cc = 0, other_cc = 0;
    const bytes pat = section_packets(0, pat_section({{1, PMT_PID}}));
    const bytes pat_v1 = section_packets(0, version(pat_section({{1, PMT_PID}, {2, 0x1010}}), 1));
    const bytes pmt = section_packets(PMT_PID, pmt_section(1, VIDEO, {}, {{0x02, VIDEO, {}}}));
    const bytes pmt_v1 =
        section_packets(PMT_PID, version(pmt_section(1, VIDEO, {}, {{0x02, VIDEO, {}}, {0x0f, 0x101, {}}}), 1));
    const bytes pmt_2 = section_packets(0x1010, pmt_section(2, 0x200, {}, {{0x1b, 0x200, {}}}));
    bytes source = pat + pmt;
    source = source + pes_in_packets(VIDEO, 2, cc, 1) + pmt + pmt_v1;  // 5 packets in
    source = source + pes_in_packets(0x101, 1, audio_cc, 2);
    source = source + pes_in_packets(VIDEO, 1, cc, 1) + pat_v1 + pmt_2;  // 9 packets in
    source = source + pes_in_packets(0x200, 1, other_cc, 3) + pat_v1;
    EXPECT_EQ(demux_video(source).warnings,
              (std::vector<std::string>{
                  "Program 1: PMT version 1 at byte 940: PID 0x0100 type 0x02, PID 0x0101 type 0x0F",
                  "PID 0x0101: stream not in the catalogue at byte 1128",
                  "PAT version 1 at byte 1504: program 1 PID 0x1000, program 2 PID 0x1010",
                  "Program 2: PMT version 0 at byte 1692: PID 0x0200 type 0x1B",
                  "PID 0x0200: stream not in the catalogue at byte 1880",
              }));
}

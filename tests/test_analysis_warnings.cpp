// analyze reads the library's warnings back: each documented form of line
// gives its kind, subject and positions, and the counts follow the caps.
#include <gtest/gtest.h>

#include "analysis_warnings.h"

namespace {

using kind = warning_kind;
using subject = warning_subject::type;

// A warning line and what parse_warning must make of it. EachFormOfLineIsRead walks the table of
// these; version, items, position2 and substream have no column and are checked in the test after
// it.
struct line_case {
    const char* line;
    kind k;
    subject of;
    // Not compared when the subject is none, so the -1 in those rows is a filler.
    int32_t id;
    // The first byte position in the line, or -1 for a line that reports none, such as the "not
    // shown" and "in all" forms.
    int64_t position;
    int64_t total;  // -1 for a line that is no "in all" count
};

// Several rows differ only in part: "PES packet cut" contains the wording of "packet cut" but is a
// kind of its own, and a PMT line names PIDs yet its subject is the program. PIDs and stream ids
// are read as hexadecimal, program numbers as decimal. The last row shows that an unknown line
// keeps position -1 even though it says "at byte 12".
const line_case LINES[] = {
    {"PID 0x0100: continuity gap at byte 187812", kind::continuity_gap, subject::pid, 0x100, 187812, -1},
    {"Sync lost at byte 5000, found again at byte 5376", kind::sync_lost, subject::none, -1, 5000, -1},
    {"PID 0x1FFF: packet cut by the end of the source at byte 9400", kind::packet_cut, subject::pid, 0x1fff, 9400, -1},
    {"PID 0x0101: PES packet cut by the end of the source at byte 9212", kind::pes_cut, subject::pid, 0x101, 9212, -1},
    {"Stream 0xC0: PES packet cut by the end of the source at byte 2048", kind::pes_cut, subject::stream, 0xc0, 2048,
     -1},
    {"PID 0x0102: stream not in the catalogue at byte 1880000", kind::not_in_catalogue, subject::pid, 0x102, 1880000,
     -1},
    {"Stream 0xBD/0x81: stream not in the catalogue at byte 4096", kind::not_in_catalogue, subject::stream, 0xbd,
     4096, -1},
    {"Program 1: PMT version 3 at byte 376000: PID 0x0100 type 0x1B, PID 0x0101 type 0x0F", kind::pmt_version,
     subject::program, 1, 376000, -1},
    {"PAT version 1 at byte 188: no programs", kind::pat_version, subject::none, -1, 188, -1},
    {"PID 0x0100: further continuity gaps not shown", kind::continuity_gap, subject::pid, 0x100, -1, -1},
    {"PID 0x0100: 1234 continuity gaps in all", kind::continuity_gap, subject::pid, 0x100, -1, 1234},
    {"Sync lost: further losses not shown", kind::sync_lost, subject::none, -1, -1, -1},
    {"Sync lost: 12 losses in all", kind::sync_lost, subject::none, -1, -1, 12},
    {"Program 2: 40 PMT versions in all", kind::pmt_version, subject::program, 2, -1, 40},
    {"Something else entirely at byte 12", kind::other, subject::none, -1, -1, -1},
};

TEST(AnalysisWarnings, EachFormOfLineIsRead) {
    for (const line_case& c : LINES) {
        // Adds the line's text to a failure, since the loop's checks look alike for every row.
        SCOPED_TRACE(c.line);
        const parsed_warning w = parse_warning(c.line);
        EXPECT_EQ(w.kind, c.k);
        EXPECT_EQ(w.subject.of, c.of);
        if (c.of != subject::none) {
            EXPECT_EQ(w.subject.id, c.id);
        }
        EXPECT_EQ(w.position, c.position);
        EXPECT_EQ(w.total, c.total);
    }
}

// The pairs in items depend on the kind: PID and stream type for a PMT, program number and PID for
// a PAT. Their order follows the line.
TEST(AnalysisWarnings, PsiListsAndSecondPositions) {
    parsed_warning pmt = parse_warning("Program 1: PMT version 3 at byte 376000: PID 0x0100 type 0x1B, PID 0x0101 type 0x0F");
    EXPECT_EQ(pmt.version, 3);
    // ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(pmt.items.size(), 2u);
    EXPECT_EQ(pmt.items[0].first, 0x100);
    EXPECT_EQ(pmt.items[0].second, 0x1b);
    EXPECT_EQ(pmt.items[1].first, 0x101);
    EXPECT_EQ(pmt.items[1].second, 0x0f);
    // "no streams" must give an empty list, not an item made from the words.
    EXPECT_TRUE(parse_warning("Program 1: PMT version 4 at byte 9: no streams").items.empty());

    parsed_warning pat = parse_warning("PAT version 2 at byte 0: program 1 PID 0x1000, program 2 PID 0x1010");
    EXPECT_EQ(pat.version, 2);
    ASSERT_EQ(pat.items.size(), 2u);
    EXPECT_EQ(pat.items[1].first, 2);
    EXPECT_EQ(pat.items[1].second, 0x1010);

    EXPECT_EQ(parse_warning("Sync lost at byte 5000, found again at byte 5376").position2, 5376);
    EXPECT_EQ(parse_warning("Stream 0xBD/0x81: stream not in the catalogue at byte 4096").subject.substream, 0x81);
    EXPECT_TRUE(parse_warning("PID 0x0100: further continuity gaps not shown").not_shown);
}

// A host counts the "in all" line when the library capped, else the lines.
TEST(AnalysisWarnings, CountsFollowTheCaps) {
    warning_counts counts;
    // The same line eight times counts as eight: equal positions are not merged.
    for (int i = 0; i < 8; ++i) counts.add(parse_warning("PID 0x0100: continuity gap at byte 1000"));
    counts.add(parse_warning("PID 0x0100: further continuity gaps not shown"));
    for (int i = 0; i < 3; ++i) counts.add(parse_warning("PID 0x0101: continuity gap at byte 2000"));
    warning_subject pid100{warning_subject::type::pid, 0x100, -1}, pid101{warning_subject::type::pid, 0x101, -1};
    // Still 8, so the "not shown" line marks the cap without counting as a gap.
    EXPECT_EQ(counts.count(kind::continuity_gap, pid100), 8);
    counts.add(parse_warning("PID 0x0100: 57 continuity gaps in all"));
    // The total replaces the lines counted so far; adding it to them would give 65.
    EXPECT_EQ(counts.count(kind::continuity_gap, pid100), 57);
    EXPECT_EQ(counts.count(kind::continuity_gap, pid101), 3);
    // Without a subject the count sums over all of them: 57 from the total for PID 0x0100 and 3
    // from the single lines for PID 0x0101.
    EXPECT_EQ(counts.count(kind::continuity_gap), 60);
    EXPECT_EQ(counts.count(kind::sync_lost), 0);
}

}  // namespace

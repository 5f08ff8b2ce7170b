// HEVC picture classification of the index: parameter sets and slice segment
// headers in their variants, picture order counts, and what cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "index/hevc_access_unit.h"
#include "index/picture_search.h"
#include "support/hevc_builders.h"
#include "support/stream_builders.h"

using namespace hevc_test;

namespace {

// Feeds hand-built HEVC units to hevc_examine and checks the picture type, order count and flags
// it leaves in an index entry. One examiner stands for one stream: its state lives through all
// runs, so parameter sets and the order count of earlier pictures act on later ones, while the
// entry starts afresh in each run. The tests therefore make a new examiner for each case and pass
// the pictures in decoding order, with the parameter sets ahead of the first slice that needs
// them.
struct examiner {
    std::unique_ptr<hevc_stream_state> state = std::make_unique<hevc_stream_state>();
    index_entry entry{};
    // Carried from run to run and not reset, so a run that follows a finished picture enters
    // hevc_examine with PICTURE_DONE and must still begin a new picture.
    uint8_t picture_state = PICTURE_DONE;
    examiner() { hevc_reset_stream(*state); }

    uint8_t run(const bytes& b) {
        entry = index_entry{};
        // Preset so that an order count of 0 can be told from none at all; the other fields start
        // at 0, which for picture_type means not classified.
        entry.temporal_reference = 0xFFFF;
        hevc_examine(*state, entry, picture_state, b.data(), int32_t(b.size()));
        return picture_state;
    }
};

// The header variants that decide where slice_type and the order count lie,
// and the picture kind and flags of the first slice segment.
TEST(IndexHevc, PictureKindFromTheFirstSliceSegment) {
    const hevc_slice_fields idr = {.type = IDR_N_LP, .slice_type = 2};
    struct {
        const char* name;
        hevc_sps_fields sps;
        hevc_pps_fields pps;
        std::vector<hevc_slice_fields> slices;  // of the second picture, after an IDR picture
        uint8_t type;
        uint16_t order;
        uint8_t flags;
    } cases[] = {
        {"P", {}, {}, {{.poc_lsb = 3}}, 2, 3, 0},
        {"B of sub-layer 1", {}, {}, {{.type = TSA_N, .temporal_id = 1, .slice_type = 0, .poc_lsb = 1}}, 3, 1, 0},
        {"later segments do not change the kind", {}, {.dependent_slices = true},
         {{.slice_type = 0, .dependent_slices = true, .poc_lsb = 2},
          {.first = false, .slice_type = 2, .dependent_slices = true, .poc_lsb = 2}},
         3, 2, 0},
        {"a later segment first is no picture", {}, {},
         {{.first = false, .slice_type = 2, .poc_lsb = 5}, {.slice_type = 0, .poc_lsb = 2}}, 3, 2, 0},
        {"extra header bits, output flag, colour planes, 16-bit lsb",
         {.chroma_format_idc = 3, .separate_colour_plane = true, .log2_max_poc_lsb = 16},
         {.output_flag_present = true, .extra_slice_header_bits = 3},
         {{.slice_type = 0, .output_flag_present = true, .extra_slice_header_bits = 3,
           .separate_colour_plane = true, .log2_max_poc_lsb = 16, .poc_lsb = 7}},
         3, 7, 0},
        {"CRA", {}, {}, {{.type = CRA, .slice_type = 2, .poc_lsb = 6}}, 1, 6, INDEX_FLAG_INTRA},
        {"BLA", {}, {}, {{.type = BLA_W_LP, .slice_type = 2, .poc_lsb = 6}}, 1, 6, INDEX_FLAG_INTRA},
        {"I slices in a trailing picture", {}, {}, {{.slice_type = 2, .poc_lsb = 4}}, 1, 4, 0},
        {"second PPS and SPS by id", {.id = 3, .max_sub_layers_minus1 = 0}, {.id = 9, .sps_id = 3},
         {{.pps_id = 9, .poc_lsb = 1}}, 2, 1, 0},
    };
    for (auto& c : cases) {
        examiner x;
        // The IDR slice must be written with the optional header bits that the case's parameter
        // sets announce, or the fields after them would be read from the wrong place. The length
        // of the order count's low bits is not copied, because an IDR slice header does not carry
        // them.
        hevc_slice_fields first = idr;
        first.output_flag_present = c.pps.output_flag_present;
        first.extra_slice_header_bits = c.pps.extra_slice_header_bits;
        first.separate_colour_plane = c.sps.separate_colour_plane;
        bytes setup = concat({hevc_unit(AUD), hevc_unit(VPS), hevc_sps_nal(c.sps), hevc_pps_nal(c.pps)});
        // Only the case with PPS 9 and SPS 3 comes here. Its IDR slice still refers to PPS 0, so
        // both pairs must be known, and the second picture then has to choose the right one by id.
        if (c.pps.id != 0) append(setup, concat({hevc_sps_nal({}), hevc_pps_nal({})}));  // the IDR picture's own sets
        ASSERT_EQ(x.run(concat({setup, hevc_unit(PREFIX_SEI), hevc_slice(first)})), PICTURE_DONE) << c.name;
        EXPECT_EQ(x.entry.picture_type, 1) << c.name;
        // The sequence flag comes from the parameter sets in this run; the second picture's run
        // has none and is expected without it.
        EXPECT_EQ(x.entry.picture_flags, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA) << c.name;
        bytes next = hevc_unit(AUD);
        for (const hevc_slice_fields& s : c.slices) append(next, hevc_slice(s));
        // No parameter sets are repeated here, so the slice can be read only with those kept in
        // the state from the first run.
        ASSERT_EQ(x.run(next), PICTURE_DONE) << c.name;
        EXPECT_EQ(x.entry.picture_type, c.type) << c.name;
        EXPECT_EQ(uint16_t(x.entry.temporal_reference), c.order) << c.name;
        EXPECT_EQ(x.entry.picture_flags, c.flags) << c.name;
    }
}

// PicOrderCntVal in decoding order, one access unit per run; MaxPicOrderCntLsb 16.
TEST(IndexHevc, PictureOrderCount) {
    auto pic = [](int type, int lsb, int temporal_id = 0) {
        return hevc_slice_fields{.type = type, .temporal_id = temporal_id, .slice_type = type >= 16 ? 2 : 0,
                                 .poc_lsb = lsb};
    };
    const hevc_slice_fields end_of_sequence = {.type = EOS};
    // When the low bits fall by 8 or more, half of 16, the count has wrapped and the high part
    // grows by 16. In the first case the reference is 8 and the last picture's low bits are 0: 8 -
    // 0 reaches 8, so the count is 16. Measured from 6 it would stay 0.
    struct {
        const char* name;
        std::vector<hevc_slice_fields> pictures;
        // Runs parallel to pictures. The -1 beside an end of sequence only keeps the places
        // aligned and is not compared.
        std::vector<int> expected;
    } cases[] = {
        // The msb comes from the last picture of sub-layer 0 that is no
        // sub-layer non-reference picture: 8, not the 6 decoded just before.
        {"hierarchy of sub-layers",
         {pic(IDR_W_RADL, 0), pic(TRAIL_R, 8), pic(TSA_R, 4, 1), pic(TSA_N, 2, 2), pic(TSA_N, 6, 2), pic(TRAIL_R, 0)},
         {0, 8, 4, 2, 6, 16}},
        {"sub-layer 0 non-reference pictures do not count",
         {pic(IDR_W_RADL, 0), pic(TRAIL_R, 8), pic(TRAIL_N, 6), pic(TRAIL_R, 0)}, {0, 8, 6, 16}},
        {"leading pictures do not count",
         {pic(IDR_W_RADL, 0), pic(TRAIL_R, 6), pic(CRA, 12), pic(RASL_R, 9), pic(RASL_N, 11), pic(TRAIL_R, 2)},
         {0, 6, 12, 9, 11, 18}},
        {"a CRA picture inside the stream counts on",
         {pic(IDR_N_LP, 0), pic(TRAIL_R, 6), pic(TRAIL_R, 12), pic(TRAIL_R, 2), pic(CRA, 4)}, {0, 6, 12, 18, 20}},
        {"after an end of sequence a CRA picture starts afresh",
         {pic(IDR_N_LP, 0), pic(TRAIL_R, 6), pic(TRAIL_R, 12), pic(TRAIL_R, 2), end_of_sequence, pic(CRA, 4)},
         {0, 6, 12, 18, -1, 4}},
        {"a BLA picture starts afresh",
         {pic(IDR_N_LP, 0), pic(TRAIL_R, 6), pic(TRAIL_R, 12), pic(TRAIL_R, 2), pic(BLA_W_LP, 4)}, {0, 6, 12, 18, 4}},
        {"the first picture is counted from its own lsb", {pic(TRAIL_R, 13), pic(TRAIL_R, 1)}, {13, 17}},
    };
    for (auto& c : cases) {
        examiner x;
        // Goes into the first picture's run only; later pictures rely on the sets held in the
        // state.
        bytes setup = concat({hevc_sps_nal({}), hevc_pps_nal({})});
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            const hevc_slice_fields& p = c.pictures[i];
            if (p.type == EOS) {
                // The end of a sequence closes the access unit before the next one.
                setup = hevc_unit(EOS);
                // No run is made for this entry: the unit waits in setup and goes out with the
                // next picture.
                continue;
            }
            bytes run = concat({hevc_unit(AUD), setup, hevc_slice(p)});
            setup.clear();
            ASSERT_EQ(x.run(run), PICTURE_DONE) << c.name << " picture " << i;
            // Order counts are signed, so the 16 bits are read back as a signed number before the
            // comparison.
            EXPECT_EQ(int16_t(x.entry.temporal_reference), c.expected[i]) << c.name << " picture " << i;
        }
    }
}

// What cannot be classified is passed over, and its bytes are let go.
TEST(IndexHevc, UnitsThatCannotBeRead) {
    const bytes idr = hevc_slice({.type = IDR_W_RADL, .slice_type = 2});
    // PICTURE_SEARCHING is expected where the units are complete but give no picture, for instance
    // because an SPS id is above 15 or a slice_type above 2. PICTURE_COLLECTING is expected where
    // the run ends inside a parameter set that further bytes could complete.
    struct { const char* name; bytes run; uint8_t state; } cases[] = {
        {"slice before any parameter set", concat({hevc_unit(AUD), idr}), PICTURE_SEARCHING},
        {"PPS of an SPS not read", concat({hevc_pps_nal({.sps_id = 2}), idr}), PICTURE_SEARCHING},
        {"SPS id 16", concat({hevc_sps_nal({.id = 16}), hevc_pps_nal({}), idr}), PICTURE_SEARCHING},
        {"slice_type 3", concat({hevc_sps_nal({}), hevc_pps_nal({}), hevc_slice({.type = IDR_W_RADL, .slice_type = 3})}),
         PICTURE_SEARCHING},
        {"another layer's parameter sets", concat({hevc_nal(SPS, 0, {}, 1), idr}), PICTURE_SEARCHING},
        {"only the later segments of a picture", concat({hevc_sps_nal({}), hevc_pps_nal({}), hevc_unit(PREFIX_SEI),
                                                     hevc_slice({.first = false})}),
         PICTURE_SEARCHING},
        {"a parameter set cut by the run's end", [] { bytes b = hevc_sps_nal({}); b.resize(b.size() - 3); return b; }(),
         PICTURE_COLLECTING},
    };
    for (auto& c : cases) {
        examiner x;
        EXPECT_EQ(x.run(c.run), c.state) << c.name;
        // The run cleared the entry first, so 0 shows that nothing was written from a slice that
        // could not be read.
        EXPECT_EQ(x.entry.picture_type, 0) << c.name;
    }
}

}  // namespace

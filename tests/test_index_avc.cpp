// H.264 picture classification of the index: the access unit scan, parameter
// sets, slice headers, picture order counts, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "index/avc_access_unit.h"
#include "index/nal_bit_reader.h"
#include "index/picture_search.h"
#include "support/avc_builders.h"
#include "support/stream_builders.h"

namespace {

struct examiner {
    std::unique_ptr<avc_stream_state> state = std::make_unique<avc_stream_state>();
    index_entry entry{};
    uint8_t picture_state = PICTURE_DONE;
    examiner() { avc_reset_stream(*state); }

    // One examination of a run, with the entry reset as a PES start does.
    uint8_t run(const bytes& b) {
        entry = index_entry{};
        entry.temporal_reference = 0xFFFF;
        avc_examine(*state, entry, picture_state, b.data(), int32_t(b.size()));
        return picture_state;
    }
};

sps_fields poc0_sps() { return sps_fields{}; }  // POC type 0, 4-bit frame_num, 6-bit lsb

TEST(IndexAvc, IdrWithParameterSetsInOneRun) {
    examiner x;
    bytes run = concat({aud(), sps(poc0_sps()), pps({}), slice({.idr = true, .slice_type = 7})});
    EXPECT_EQ(x.run(run), PICTURE_DONE);
    EXPECT_EQ(x.entry.picture_type, 1);
    EXPECT_EQ(uint16_t(x.entry.temporal_reference), 0);
    EXPECT_EQ(x.entry.picture_flags, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA);
}

TEST(IndexAvc, PictureWithoutParameterSetsUsesStoredOnes) {
    examiner x;
    ASSERT_EQ(x.run(concat({aud(), sps(poc0_sps()), pps({}), slice({.idr = true, .slice_type = 2})})), PICTURE_DONE);
    // A P picture with PicOrderCnt 6.
    EXPECT_EQ(x.run(concat({aud(), slice({.slice_type = 0, .frame_num = 1, .poc_lsb = 6})})), PICTURE_DONE);
    EXPECT_EQ(x.entry.picture_type, 2);
    EXPECT_EQ(uint16_t(x.entry.temporal_reference), 6);
    EXPECT_EQ(x.entry.picture_flags, 0);
    // slice_type as coded maps to I/P/B through its value modulo 5.
    struct { int slice_type; uint8_t expected; } cases[] = {{5, 2}, {6, 3}, {7, 1}, {8, 2}, {9, 1}, {1, 3}, {4, 1}};
    int frame_num = 2;
    for (auto c : cases) {
        x.run(concat({aud(), slice({.nal_ref_idc = 0, .slice_type = c.slice_type, .frame_num = frame_num++ % 16,
                                 .poc_lsb = 2 * frame_num})}));
        EXPECT_EQ(x.picture_state, PICTURE_DONE) << c.slice_type;
        EXPECT_EQ(x.entry.picture_type, c.expected) << c.slice_type;
    }
}

TEST(IndexAvc, FirstNonIdrPictureAfterResetTakesItsLsb) {
    examiner x;
    // Parameter sets in a first run without a picture; state is dropped unless a picture is captured,
    // so they come together with the slice.
    bytes run = concat({sps(poc0_sps()), pps({}), slice({.slice_type = 0, .frame_num = 3, .poc_lsb = 8})});
    EXPECT_EQ(x.run(run), PICTURE_DONE);
    EXPECT_EQ(uint16_t(x.entry.temporal_reference), 8);
    EXPECT_EQ(x.entry.picture_flags, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP);
}

TEST(IndexAvc, SliceBeforeAnySpsIsPassedOver) {
    // Also behind its access unit delimiter (a capture that begins inside a GOP):
    // the bytes are not collected, as no later byte can classify that picture.
    const bytes p_slice = slice({.slice_type = 5, .frame_num = 3, .poc_lsb = 6});
    struct { const char* name; bytes run; } cases[] = {
        {"slice", slice({.idr = true, .slice_type = 2})},
        {"AUD, slice", concat({aud(), p_slice})},
        {"AUD, SEI, slice", concat({aud(), sei_user_data(20), p_slice})},
        {"AUD, PPS, slice", concat({aud(), pps({}), p_slice})},
    };
    for (auto& c : cases) {
        examiner x;
        EXPECT_EQ(x.run(c.run), PICTURE_SEARCHING) << c.name;
        EXPECT_EQ(x.entry.picture_type, 0) << c.name;
        EXPECT_EQ(uint16_t(x.entry.temporal_reference), 0xFFFF) << c.name;
    }
    // An AUD that ends the run still collects: its SPS may follow.
    examiner x;
    EXPECT_EQ(x.run(concat({p_slice, aud()})), PICTURE_COLLECTING);
}

TEST(IndexAvc, ThreeByteStartCodeRightAfterParameterSet) {
    // libx264 writes the slice after its PPS with 00 00 01: the byte before the
    // start code is the PPS's last byte, already read.
    for (bool pps_short_start : {false, true}) {
        examiner x;
        // PPS id 1 makes its last data bit share a byte with the stop bit.
        bytes run = concat({sps(poc0_sps()), pps({.id = 1}, !pps_short_start),
                         slice({.idr = true, .slice_type = 7, .pps_id = 1, .four_byte_start = false})});
        EXPECT_EQ(x.run(run), PICTURE_DONE) << pps_short_start;
        EXPECT_EQ(x.entry.picture_flags, 7) << pps_short_start;
    }
}

TEST(IndexAvc, EmulationPreventionInsideSliceHeader) {
    // A 16-bit frame_num 0 and a 13-bit pic_order_cnt_lsb 1 make the header
    // bytes E0 00 00 01, written as E0 00 00 03 01.
    examiner x;
    sps_fields f;
    f.log2_max_frame_num_minus4 = 12;
    f.log2_max_poc_lsb_minus4 = 9;
    bytes header = slice({.slice_type = 0, .frame_num = 0, .frame_num_bits = 16, .poc_lsb = 1, .poc_lsb_bits = 13});
    const bytes escaped = {0xE0, 0x00, 0x00, 0x03, 0x01};
    ASSERT_TRUE(std::search(header.begin(), header.end(), escaped.begin(), escaped.end()) != header.end());
    EXPECT_EQ(x.run(concat({sps(f), pps({}), header})), PICTURE_DONE);
    EXPECT_EQ(x.entry.picture_type, 2);
    EXPECT_EQ(uint16_t(x.entry.temporal_reference), 1);
}

TEST(IndexAvc, BitReaderRemovesOnlyEmulationBytes) {
    struct { bytes raw; bytes rbsp; } cases[] = {
        {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
        {{0x00, 0x00, 0x03, 0x00, 0x03, 0x07}, {0x00, 0x00, 0x00, 0x03, 0x07}},  // the second 03 follows one zero
        {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
    };
    for (auto& c : cases) {
        nal_bit_reader r;
        nal_reader_start(r, c.raw.data(), int32_t(c.raw.size()));
        bytes got;
        for (size_t i = 0; i < c.rbsp.size(); ++i) got.push_back(uint8_t(nal_u(r, 8)));
        EXPECT_EQ(got, c.rbsp);
        EXPECT_FALSE(r.end_flag);
        nal_u(r, 8);
        EXPECT_TRUE(r.end_flag);  // and past the end only zeros
    }
    // ue(v) and se(v).
    bit_writer w;
    for (int v : {0, 1, 2, 3, 7, 254, 65535}) w.ue(uint64_t(v));
    for (int v : {0, 1, -1, 5, -300}) w.se(v);
    nal_bit_reader r;
    nal_reader_start(r, w.out.data(), int32_t(w.out.size()));
    for (uint32_t v : {0u, 1u, 2u, 3u, 7u, 254u, 65535u}) EXPECT_EQ(nal_ue(r), v);
    for (int64_t v : {0, 1, -1, 5, -300}) EXPECT_EQ(nal_se(r), v);
    EXPECT_FALSE(r.end_flag);
    // A code of more than 32 leading zeros is damage, not a value.
    bytes zeros(6, 0);
    zeros.push_back(0xFF);
    nal_reader_start(r, zeros.data(), int32_t(zeros.size()));
    nal_ue(r);
    EXPECT_TRUE(r.bad);
}

// PicOrderCnt of a sequence of pictures (decoding order), one run each.
struct poc_case {
    const char* name;
    sps_fields sps;
    std::vector<slice_fields> slices;
    std::vector<int> expected;
};

TEST(IndexAvc, PictureOrderCountTypes) {
    sps_fields type1;
    type1.poc_type = 1;
    type1.offset_for_ref_frame = {4, 2};  // expectedDeltaPerPicOrderCntCycle 6
    type1.offset_for_non_ref_pic = -3;
    sps_fields type2;
    type2.poc_type = 2;
    sps_fields type0;  // 6-bit lsb: MaxPicOrderCntLsb 64
    sps_fields small_frame_num = type2;  // MaxFrameNum 16: frame_num wraps
    std::vector<poc_case> cases = {
        {"type 0 with lsb wrap",
         type0,
         {{.idr = true, .slice_type = 2, .poc_lsb = 0},
          {.slice_type = 0, .frame_num = 1, .poc_lsb = 60},   // 60 - 0 > 32: the previous period
          {.slice_type = 0, .frame_num = 2, .poc_lsb = 62},
          {.slice_type = 0, .frame_num = 3, .poc_lsb = 2}},   // wraps forward
         {0, -4, -2, 2}},
        {"type 0 with lsb steps of exactly half the period",
         type0,
         {{.idr = true, .slice_type = 2, .poc_lsb = 0},
          {.slice_type = 0, .frame_num = 1, .poc_lsb = 32},   // 32 ahead: the same period
          {.slice_type = 0, .frame_num = 2, .poc_lsb = 0}},   // 32 behind: the next period
         {0, 32, 64}},
        {"type 0 after memory_management_control_operation 5",
         type0,
         {{.idr = true, .slice_type = 2, .poc_lsb = 0},
          {.slice_type = 0, .frame_num = 1, .poc_lsb = 30},
          {.slice_type = 0, .frame_num = 2, .poc_lsb = 58, .mmco5 = true},
          // Counted from the operation-5 picture, whose order count became 0
          // (counted from its lsb 58 instead, 4 would wrap to 68).
          {.slice_type = 0, .frame_num = 1, .poc_lsb = 4},
          {.nal_ref_idc = 0, .slice_type = 1, .frame_num = 2, .poc_lsb = 2}},
         {0, 30, 58, 4, 2}},
        {"type 1",
         type1,
         {{.idr = true, .slice_type = 2, .poc_type = 1},
          {.slice_type = 0, .frame_num = 1, .poc_type = 1},                 // abs 1: 4
          {.nal_ref_idc = 0, .slice_type = 1, .frame_num = 2, .poc_type = 1},  // abs 1 (non-ref): 4 - 3
          {.slice_type = 0, .frame_num = 2, .poc_type = 1, .delta_poc0 = 1},   // abs 2: 4 + 2 + 1
          {.slice_type = 0, .frame_num = 3, .poc_type = 1}},                // abs 3: 6 + 4
         {0, 4, 1, 7, 10}},
        {"type 2 with frame_num wrap",
         small_frame_num,
         {{.idr = true, .slice_type = 2, .poc_type = 2},
          {.slice_type = 0, .frame_num = 15, .poc_type = 2},
          {.slice_type = 0, .frame_num = 0, .poc_type = 2},                    // 2 * (16 + 0)
          {.nal_ref_idc = 0, .slice_type = 0, .frame_num = 1, .poc_type = 2},  // 2 * (16 + 1) - 1
          {.slice_type = 0, .frame_num = 1, .poc_type = 2}},
         {0, 30, 32, 33, 34}},
        // A non-reference picture after frame_num 15 has frame_num 0 and holds
        // the wrap; the reference picture after it has frame_num 0 too.
        {"type 2, a non-reference picture across the frame_num wrap",
         small_frame_num,
         {{.idr = true, .slice_type = 2, .poc_type = 2},
          {.slice_type = 0, .frame_num = 15, .poc_type = 2},
          {.nal_ref_idc = 0, .slice_type = 0, .frame_num = 0, .poc_type = 2},  // 2 * (16 + 0) - 1
          {.slice_type = 0, .frame_num = 0, .poc_type = 2},
          {.slice_type = 0, .frame_num = 1, .poc_type = 2}},
         {0, 30, 31, 32, 34}},
        // After operation 5 the picture counts as frame_num 0, FrameNumOffset 0.
        {"type 2 after memory_management_control_operation 5",
         small_frame_num,
         {{.idr = true, .slice_type = 2, .poc_type = 2},
          {.slice_type = 0, .frame_num = 5, .poc_type = 2},
          {.slice_type = 0, .frame_num = 6, .poc_type = 2, .mmco5 = true},
          {.slice_type = 0, .frame_num = 1, .poc_type = 2}},
         {0, 10, 12, 2}},
        {"type 1 after memory_management_control_operation 5",
         type1,
         {{.idr = true, .slice_type = 2, .poc_type = 1},
          {.slice_type = 0, .frame_num = 1, .poc_type = 1},                 // abs 1: 4
          {.slice_type = 0, .frame_num = 2, .poc_type = 1, .mmco5 = true},  // abs 2: 6
          {.slice_type = 0, .frame_num = 1, .poc_type = 1}},                // abs 1 again: 4
         {0, 4, 6, 4}},
    };
    for (const poc_case& c : cases) {
        examiner x;
        bytes first = concat({aud(), sps(c.sps), pps({})});
        for (size_t i = 0; i < c.slices.size(); ++i) {
            bytes run = i == 0 ? concat({first, slice(c.slices[i])}) : concat({aud(), slice(c.slices[i])});
            ASSERT_EQ(x.run(run), PICTURE_DONE) << c.name << " picture " << i;
            EXPECT_EQ(int16_t(x.entry.temporal_reference), c.expected[i]) << c.name << " picture " << i;
        }
    }
}

TEST(IndexAvc, FieldPairInOneRunAndAcrossRuns) {
    sps_fields f;
    f.frame_mbs_only = false;
    auto field = [](bool bottom, int frame_num, int lsb, int type) {
        return slice({.nal_ref_idc = type == 1 ? 0 : 2, .idr = false, .slice_type = type, .frame_num = frame_num,
                      .field = true, .bottom = bottom, .poc_lsb = lsb, .frame_mbs_only = false});
    };
    {
        examiner x;
        bytes run = concat({aud(), sps(f), pps({}), field(false, 0, 4, 2), aud(), field(true, 0, 5, 0)});
        EXPECT_EQ(x.run(run), PICTURE_DONE);  // both fields in one run: complete at once
        EXPECT_EQ(x.entry.picture_type, 1);   // the first field's picture fields
        EXPECT_EQ(uint16_t(x.entry.temporal_reference), 4);
    }
    {
        examiner x;
        bytes top = concat({aud(), sps(f), pps({}), field(false, 0, 4, 2)});
        EXPECT_EQ(x.run(top), PICTURE_AWAIT_NEXT);
        index_entry first = x.entry;
        EXPECT_EQ(first.picture_type, 1);
        // The second field in the next run commits the first one without overwriting it.
        x.entry = first;
        bytes bottom = concat({aud(), field(true, 0, 5, 0)});
        avc_examine(*x.state, x.entry, x.picture_state, bottom.data(), int32_t(bottom.size()));
        EXPECT_EQ(x.picture_state, PICTURE_DONE);
        EXPECT_EQ(x.entry.picture_type, 1);
        EXPECT_EQ(uint16_t(x.entry.temporal_reference), 4);
        // The next frame's first field is captured afresh.
        EXPECT_EQ(x.run(concat({aud(), field(false, 1, 8, 0)})), PICTURE_AWAIT_NEXT);
        EXPECT_EQ(x.entry.picture_type, 2);
        EXPECT_EQ(uint16_t(x.entry.temporal_reference), 8);
    }
}

// memory_management_control_operation 5 in a bottom field: the next picture
// counts from 0, not from the stored top field order count (which the
// operation does not reset for a bottom field). MaxPicOrderCntLsb 64.
TEST(IndexAvc, OrderCountAfterOperation5InABottomField) {
    sps_fields f;
    f.frame_mbs_only = false;
    auto field = [](bool bottom, int frame_num, int lsb, bool mmco5) {
        return slice({.slice_type = 0, .frame_num = frame_num, .field = true, .bottom = bottom, .poc_lsb = lsb,
                      .frame_mbs_only = false, .mmco5 = mmco5});
    };
    examiner x;
    ASSERT_EQ(x.run(concat({aud(), sps(f), pps({}), slice({.idr = true, .slice_type = 7, .frame_mbs_only = false})})),
              PICTURE_DONE);
    EXPECT_EQ(x.run(concat({aud(), field(false, 1, 20, false)})), PICTURE_AWAIT_NEXT);
    EXPECT_EQ(uint16_t(x.entry.temporal_reference), 20);
    EXPECT_EQ(x.run(concat({aud(), field(true, 1, 21, true)})), PICTURE_DONE);
    // Counted from 0: 32 is not more than half the period ahead (from the top
    // field's reduced count, -1, it would be, giving -32).
    EXPECT_EQ(x.run(concat({aud(), field(false, 2, 32, false)})), PICTURE_AWAIT_NEXT);
    EXPECT_EQ(int16_t(x.entry.temporal_reference), 32);
}

TEST(IndexAvc, RunEndingInsideAUnitKeepsTheBytes) {
    examiner x;
    bytes whole = concat({aud(), sps(poc0_sps()), pps({}), slice({.idr = true, .slice_type = 7})});
    bytes cut(whole.begin(), whole.end() - 4);  // the slice header loses its end
    EXPECT_EQ(x.run(cut), PICTURE_COLLECTING);
    EXPECT_EQ(x.entry.picture_type, 0);
    EXPECT_EQ(x.run(whole), PICTURE_DONE);  // read again whole: the same picture
    EXPECT_EQ(x.entry.picture_flags, 7);
}

TEST(IndexAvc, HighProfileParameterSetsAndPicTiming) {
    sps_fields f;
    f.profile_idc = 100;
    f.scaling_matrix = true;
    f.vui_hrd_pic_struct = true;
    // pic_timing: cpb_removal_delay (10 bits), dpb_output_delay (6 bits), pic_struct 0, clock_timestamp_flag 0.
    bit_writer t;
    t.u(5, 10);
    t.u(2, 6);
    t.u(0, 4);
    t.u(0, 1);
    t.trailing();
    bit_writer sei;
    sei.u(1, 8);
    sei.u(t.out.size(), 8);
    for (uint8_t b : t.out) sei.u(b, 8);
    sei.u(5, 8);  // user_data_unregistered, 18 bytes
    sei.u(18, 8);
    for (int i = 0; i < 18; ++i) sei.u(uint64_t(0x10 + i), 8);
    for (bool tail : {false, true}) {
        examiner x;
        bytes run = concat({aud(), sps(f), pps({.high_tail = tail}), nal(0, 6, sei),
                         slice({.idr = true, .slice_type = 2, .four_byte_start = false})});
        EXPECT_EQ(x.run(run), PICTURE_DONE) << tail;
        EXPECT_EQ(x.entry.picture_flags, 7) << tail;
    }
}

TEST(IndexAvc, IdsAndCountsOutsideTheTablesArePassedOver) {
    sps_fields bad_id;
    bad_id.id = 32;
    sps_fields bad_cycle;
    bad_cycle.poc_type = 1;
    bad_cycle.offset_for_ref_frame = {1};
    bad_cycle.cycle_override = 256;
    struct { const char* name; bytes run; } cases[] = {
        {"sps id 32", concat({sps(bad_id), pps({}), slice({.idr = true, .slice_type = 2})})},
        {"pps id 256", concat({sps({}), pps({.id = 256}), slice({.idr = true, .slice_type = 2, .pps_id_override = 256})})},
        {"pps refers to sps 40", concat({sps({}), pps({.id = 1, .sps_id = 40})})},
        {"cycle 256", concat({sps(bad_cycle), slice({.idr = true, .slice_type = 2, .poc_type = 1})})},
        {"slice_type 10", concat({sps({}), pps({}), slice({.idr = true, .slice_type = 10})})},
        {"slice groups 8", concat({sps({}), pps({.num_slice_groups_minus1 = 8})})},
    };
    for (auto& c : cases) {
        examiner x;
        x.run(c.run);
        EXPECT_NE(x.picture_state, PICTURE_DONE) << c.name;
        EXPECT_EQ(x.entry.picture_type, 0) << c.name;
    }
    // A valid picture after damaged units is still found.
    examiner x;
    EXPECT_EQ(x.run(concat({sps(bad_id), sps({}), pps({.id = 256}), pps({}),
                         slice({.idr = true, .slice_type = 12}), slice({.idr = true, .slice_type = 2})})),
              PICTURE_DONE);
}

TEST(IndexAvc, TruncatedRunsNeverReadOutside) {
    // Every prefix of a full access unit, examined in a buffer of exactly its size.
    sps_fields high;
    high.profile_idc = 100;
    high.scaling_matrix = true;
    high.vui_hrd_pic_struct = true;
    bytes whole = concat({aud(), sps(high), pps({.high_tail = true}), slice({.idr = true, .slice_type = 2})});
    for (size_t n = 0; n <= whole.size(); ++n) {
        examiner x;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
        std::memcpy(exact.get(), whole.data(), n);
        avc_examine(*x.state, x.entry, x.picture_state, exact.get(), int32_t(n));
        if (n == whole.size()) {
            EXPECT_EQ(x.picture_state, PICTURE_DONE);
        }
    }
}

}  // namespace

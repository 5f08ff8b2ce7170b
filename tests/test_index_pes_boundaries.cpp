// Pictures whose headers a PES boundary cuts, as muxers write them that fill PES
// packets to a size rather than one per picture: the entry goes to the PES
// packet in which the picture begins, and the next PES packet gets the first
// picture that begins in it.
#include <gtest/gtest.h>

#include <string>

#include "index_catalogue.h"
#include "support/avc_builders.h"
#include "support/hevc_builders.h"
#include "support/stream_builders.h"

using namespace index_test;

namespace {

constexpr uint16_t VIDEO_PID = 0x100;

// An elementary stream cut into PES packets at the given offsets; PES packet n
// has PTS 1000 (n + 1).
struct cut_stream {
    bytes ts;
    std::vector<int64_t> pes_pos;
};

cut_stream cut_into_pes(const bytes& es, const std::vector<size_t>& cuts) {
    cut_stream out;
    int counter = 0;
    size_t from = 0;
    for (size_t n = 0; n <= cuts.size(); ++n) {
        size_t to = n < cuts.size() ? cuts[n] : es.size();
        out.pes_pos.push_back(int64_t(out.ts.size()));
        bytes piece(es.begin() + ptrdiff_t(from), es.begin() + ptrdiff_t(to));
        append(out.ts, ts_packets(VIDEO_PID, pes_unbounded(0xE0, piece, {.pts = 1000 * int64_t(n + 1)}), counter));
        from = to;
    }
    return out;
}

struct expected_entry {
    size_t pes;  // the PES packet that holds it
    uint8_t type;
    uint16_t order;  // temporal_reference
    uint8_t flags;
};

void check(const char* name, const cut_stream& s, const std::vector<expected_entry>& expected,
           int32_t stream_type = 2) {
    indexed_source src(s.ts, {{VIDEO_PID, STREAM_KIND_VIDEO, stream_type}});
    ASSERT_EQ(mpegDemuxCreateIndex(src.inst, 1), 0) << name;
    auto v = src.entries(0);
    ASSERT_EQ(v.size(), expected.size()) << name;
    for (size_t i = 0; i < v.size(); ++i) {
        const expected_entry& e = expected[i];
        EXPECT_EQ(int64_t(v[i].packet_pos), s.pes_pos[e.pes]) << name << " entry " << i;
        EXPECT_EQ(int64_t(v[i].pts), 1000 * int64_t(e.pes + 1) * 300) << name << " entry " << i;
        EXPECT_EQ(v[i].picture_type, e.type) << name << " entry " << i;
        EXPECT_EQ(uint16_t(v[i].temporal_reference), e.order) << name << " entry " << i;
        EXPECT_EQ(v[i].picture_flags, e.flags) << name << " entry " << i;
    }
}

// MPEG-2: slice data of an earlier picture, an I picture with sequence and GOP
// headers, then a B picture. The first PES packet ends k bytes into the I
// picture's start code and header (00 00 01 00 and two header bytes).
TEST(IndexPesBoundaries, MpegPictureHeaderCut) {
    bytes es(300, 0x55);
    const size_t picture = es.size() + 12 + 8;  // after the sequence and GOP headers
    append(es, mpeg_picture(3, 1, true, true, 500));
    const size_t second_picture = es.size();
    append(es, mpeg_picture(1, 3, false, false, 200));
    append(es, mpeg_picture(2, 2, false, false, 200));
    const uint8_t all = INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA;
    for (size_t k = 1; k <= 5; ++k) {
        std::string name = "start code and header cut after " + std::to_string(k) + " bytes";
        check(name.c_str(), cut_into_pes(es, {picture + k}), {{0, 1, 3, all}, {1, 3, 1, 0}});
        // The next picture begins at the end of the first PES packet, after its
        // own picture: the second PES packet gets the one after it.
        name = "next picture's start code and header cut after " + std::to_string(k) + " bytes";
        check(name.c_str(), cut_into_pes(es, {second_picture + k}), {{0, 1, 3, all}, {1, 2, 2, 0}});
    }
    // The picture start code begins in the second PES packet, after headers
    // that end the first one: the second PES packet has the picture.
    check("sequence and GOP headers at the end of the first PES", cut_into_pes(es, {picture}), {{1, 1, 3, all}});
    // Nothing of the picture in the first PES packet.
    check("picture wholly in the second PES", cut_into_pes(es, {picture - 20}), {{1, 1, 3, all}});
}

// H.264: an IDR picture of two slices, then access units of P pictures
// (PicOrderCnt 2, 4), each AUD, [units], slice, slice data. The second PES
// packet begins in the IDR picture's slice data; the third begins `cut` bytes
// into the second access unit.
TEST(IndexPesBoundaries, AvcAccessUnitCut) {
    const bytes filler(300, 0x5A);
    const bytes idr_slice = slice({.idr = true, .slice_type = 7});
    const bytes first = concat({aud(), sps({}), pps({}), idr_slice, filler, idr_slice, filler});
    auto unit = [&](int frame, const bytes& before_slice) {
        return concat({aud(), before_slice, slice({.slice_type = 5, .frame_num = frame, .poc_lsb = 2 * frame}), filler});
    };
    const expected_entry idr = {0, 1, 0, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA};
    const std::vector<expected_entry> each_its_own = {idr, {1, 2, 2, 0}, {2, 2, 4, 0}};
    const std::vector<expected_entry> its_own_from_the_third = {idr, {2, 2, 2, 0}};
    struct {
        const char* name;
        bytes before_slice;  // between the second unit's AUD and its slice
        int64_t cut;         // bytes of the second unit in the second PES packet
        std::vector<expected_entry> expected;
        int64_t second_pes = -100;  // from the end of the IDR picture
    } cases[] = {
        // Only the start code in the second PES packet: the unit begins in the third.
        {"00 of the AUD's start code", {}, 1, its_own_from_the_third},
        {"00 00 00 of the start code", {}, 3, its_own_from_the_third},
        {"start code without the NAL header", {}, 4, its_own_from_the_third},
        {"AUD header without its payload", {}, 5, each_its_own},
        {"AUD and 7 bytes of the slice header", {}, 6 + 7, each_its_own},
        {"AUD, then an SEI over several transport packets", sei_user_data(600), 6, each_its_own},
        // The second PES packet has no picture of its own: the third gets the
        // picture that begins in it, read again from its own bytes.
        {"nothing of the unit in the second PES", {}, 0, its_own_from_the_third},
        // The second PES packet ends inside the IDR picture's second slice
        // header: that slice, read across the boundary, begins no picture.
        {"second PES ends in a slice header of the IDR picture", {}, -int64_t(filler.size() + idr_slice.size()) + 6,
         its_own_from_the_third, -int64_t(filler.size() + idr_slice.size()) - 50},
        // A second PES packet of a few bytes, all inside the first access unit's
        // header: it gets no entry, the picture goes to the first.
        {"a PES packet of 5 bytes between", {}, 5, {idr, {1, 2, 2, 0}, {3, 2, 4, 0}}, -1},
    };
    for (auto& c : cases) {
        bytes es = first;
        const size_t second_unit = es.size();
        append(es, unit(1, c.before_slice));
        append(es, unit(2, {}));
        std::vector<size_t> cuts = {size_t(int64_t(second_unit) + c.second_pes), size_t(int64_t(second_unit) + c.cut)};
        if (c.second_pes == -1) cuts = {second_unit - 100, second_unit + 5, second_unit + 10};
        check(c.name, cut_into_pes(es, cuts), c.expected);
    }
}

// A capture that begins inside a GOP: pictures behind their delimiters but
// before any SPS, over more bytes than a picture search may hold, then an IDR
// access unit. The build succeeds and the IDR picture is its own packet's entry;
// the pictures before it cannot be classified and get none.
TEST(IndexPesBoundaries, AvcCaptureStartingInsideAGop) {
    const bytes filler(3000, 0x5A);
    bytes es;
    std::vector<size_t> cuts;
    for (int frame = 1; frame <= 60; ++frame) {
        if (frame > 1) cuts.push_back(es.size());
        append(es, concat({aud(), slice({.slice_type = 5, .frame_num = frame % 16, .poc_lsb = 2 * frame % 64}), filler}));
    }
    const size_t idr_pes = cuts.size() + 1;
    cuts.push_back(es.size());
    append(es, concat({aud(), sps({}), pps({}), slice({.idr = true, .slice_type = 7}), filler}));
    cuts.push_back(es.size());
    append(es, concat({aud(), slice({.slice_type = 5, .frame_num = 1, .poc_lsb = 2}), filler}));
    ASSERT_GT(es.size(), 131072u);
    check("inside a GOP", cut_into_pes(es, cuts),
          {{idr_pes, 1, 0, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA}, {idr_pes + 1, 2, 2, 0}});
}

// The first IDR access unit of a capture that begins inside a GOP, after a
// picture that cannot be read (no SPS yet): AUD, slice, AUD, SPS, PPS, IDR,
// with the PES boundary at each place. The IDR picture's entry goes to the
// PES packet that holds its own delimiter, never to the one before it whose
// delimiter led the unreadable picture.
TEST(IndexPesBoundaries, AvcFirstIdrAfterAnUnreadablePicture) {
    const bytes filler(100, 0x5A);
    const bytes p_slice = slice({.slice_type = 5, .frame_num = 3, .poc_lsb = 6});
    bytes es = concat({aud(), p_slice, filler});
    const size_t second_aud = es.size();
    append(es, concat({aud(), sps({}), pps({}), slice({.idr = true, .slice_type = 7}), filler}));
    const size_t third_aud = es.size();
    append(es, concat({aud(), slice({.slice_type = 5, .frame_num = 1, .poc_lsb = 2}), filler}));
    const uint8_t idr_flags = INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA;
    const size_t sps_end = second_aud + 6 + sps({}).size();
    struct {
        const char* name;
        std::vector<size_t> cuts;  // where the PES packets before the last one begin
        size_t idr_pes;
    } cases[] = {
        {"inside the unreadable slice", {6 + 10}, 1},
        {"before the second AUD", {second_aud}, 1},
        {"after the second AUD", {second_aud + 6}, 0},
        {"between SPS and PPS", {sps_end}, 0},
        {"the second AUD alone", {second_aud, second_aud + 6}, 1},
        {"the second AUD and the SPS alone", {second_aud, sps_end}, 1},
    };
    for (auto& c : cases) {
        std::vector<size_t> cuts = c.cuts;
        cuts.push_back(third_aud);
        std::vector<expected_entry> expected = {{c.idr_pes, 1, 0, idr_flags}, {cuts.size(), 2, 2, 0}};
        check(c.name, cut_into_pes(es, cuts), expected);
    }
}

// An access unit led by an SEI (no delimiters), whose SPS, PPS and IDR
// slice come in the next PES packet: the entry goes to the packet that holds
// the SEI, where a decoder must start to get the whole unit.
TEST(IndexPesBoundaries, AvcAccessUnitLedBySei) {
    const bytes filler(150, 0x5A);
    bytes es = concat({sps({}), pps({}), slice({.idr = true, .slice_type = 7}), filler});
    const size_t sei_at = es.size();
    const bytes sei = sei_user_data(300);  // longer than a transport packet
    append(es, concat({sei, sps({}), pps({}), slice({.idr = true, .slice_type = 7, .idr_pic_id = 1}), filler}));
    const size_t next_at = es.size();
    append(es, concat({slice({.slice_type = 5, .frame_num = 1, .poc_lsb = 2}), filler}));
    const uint8_t idr_flags = INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA;
    struct { const char* name; std::vector<size_t> cuts; } cases[] = {
        {"the SEI opens the PES packet", {sei_at, next_at}},
        {"the SEI alone in its PES packet", {sei_at, sei_at + sei.size(), next_at}},
        {"the SEI cut by the PES boundary", {sei_at, sei_at + 100, next_at}},
    };
    for (auto& c : cases)
        check(c.name, cut_into_pes(es, c.cuts), {{0, 1, 0, idr_flags}, {1, 1, 0, idr_flags}, {c.cuts.size(), 2, 2, 0}});
}

// HEVC access units cut by a PES boundary: the entry goes to the PES packet
// that holds the first NAL header byte of the unit's first NAL unit, and the
// next PES packet gets the first picture that begins in it.
TEST(IndexPesBoundaries, HevcAccessUnitCut) {
    using namespace hevc_test;
    const bytes filler(200, 0x5A);
    const bytes delimiter = hevc_unit(AUD);
    bytes es = concat({delimiter, hevc_unit(VPS), hevc_sps_nal({}), hevc_pps_nal({}),
                       hevc_slice({.type = IDR_W_RADL, .slice_type = 2}), filler});
    const size_t second = es.size();
    append(es, concat({delimiter, hevc_slice({.slice_type = 1, .poc_lsb = 2}), filler}));
    append(es, concat({delimiter, hevc_slice({.type = TRAIL_N, .slice_type = 0, .poc_lsb = 1}), filler}));
    const expected_entry idr = {0, 1, 0, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA};
    const expected_entry p = {1, 2, 2, 0}, b = {1, 3, 1, 0};
    struct { const char* name; size_t cut; expected_entry second_entry; } cases[] = {
        {"at the access unit", second, p},
        {"inside the start code", second + 2, p},
        {"between the start code and the NAL header", second + 4, p},
        {"between the two NAL header bytes", second + 5, b},
        {"after the delimiter", second + delimiter.size(), b},
        {"inside the slice segment header", second + delimiter.size() + 8, b},
    };
    for (auto& c : cases) check(c.name, cut_into_pes(es, {c.cut}), {idr, c.second_entry}, 0x24);
}

// An encoder that repeats one IDR picture (a still, a test card) sends access
// units whose slices are alike in every field the new-picture test compares
// (idr_pic_id too): each delimiter still begins a picture, one entry per PES
// packet, and the bytes of a merged access unit never pile up (more than the
// assembly buffer holds).
TEST(IndexPesBoundaries, AvcRepeatedIdrPictureBehindDelimiters) {
    const bytes filler(150, 0x5A);
    const bytes idr = slice({.idr = true, .slice_type = 7});
    constexpr size_t pictures = 1200;
    bytes es = concat({aud(), sps({}), pps({}), idr, filler});
    std::vector<size_t> cuts;
    std::vector<expected_entry> expected = {{0, 1, 0, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA}};
    for (size_t n = 1; n < pictures; ++n) {
        cuts.push_back(es.size());
        append(es, concat({aud(), idr, filler}));
        expected.push_back({n, 1, 0, INDEX_FLAG_GOP | INDEX_FLAG_INTRA});
    }
    ASSERT_GT(es.size(), 131072u);
    check("repeated IDR picture", cut_into_pes(es, cuts), expected);
}

// An access unit that begins after the PES packet's own picture, at its end:
// it is no picture of the next PES packet, and neither are its later slices
// (written with 4-byte start codes, as some encoders do); a start code alone
// at the end does not begin it. Pictures of two slices, PicOrderCnt 2, 4, 6.
TEST(IndexPesBoundaries, AvcAccessUnitAfterThePacketsPicture) {
    const bytes filler(200, 0x5A);
    auto unit = [&](int frame) {
        bytes s = slice({.slice_type = 5, .frame_num = frame, .poc_lsb = 2 * frame});
        return concat({aud(), s, filler, s, filler});
    };
    bytes es = concat({aud(), sps({}), pps({}), slice({.idr = true, .slice_type = 7}), filler});
    const size_t first_unit = es.size();
    append(es, unit(1));
    const size_t second_unit = es.size();
    const size_t second_slice = second_unit + 6 + slice({.slice_type = 5, .frame_num = 2, .poc_lsb = 4}).size() +
                                filler.size();
    append(es, unit(2));
    append(es, unit(3));
    const expected_entry idr = {0, 1, 0, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA};
    struct {
        const char* name;
        std::vector<size_t> cuts;  // where the third PES packet and those after it begin
        std::vector<expected_entry> expected;
    } cases[] = {
        {"00 of the start code", {second_unit + 1}, {idr, {1, 2, 2, 0}, {2, 2, 4, 0}}},
        {"00 00 of the start code", {second_unit + 2}, {idr, {1, 2, 2, 0}, {2, 2, 4, 0}}},
        {"start code without the NAL header", {second_unit + 4}, {idr, {1, 2, 2, 0}, {2, 2, 4, 0}}},
        {"AUD", {second_unit + 6}, {idr, {1, 2, 2, 0}, {2, 2, 6, 0}}},
        {"AUD and 7 bytes of the slice header", {second_unit + 6 + 7}, {idr, {1, 2, 2, 0}, {2, 2, 6, 0}}},
        {"the first slice, before the second", {second_slice}, {idr, {1, 2, 2, 0}, {2, 2, 6, 0}}},
        // A second PES packet of 5 bytes in which the next access unit begins.
        {"a PES packet of 5 bytes after", {second_unit + 2, second_unit + 7},
         {idr, {1, 2, 2, 0}, {2, 2, 4, 0}, {3, 2, 6, 0}}},
    };
    for (auto& c : cases) {
        std::vector<size_t> cuts = {first_unit};
        cuts.insert(cuts.end(), c.cuts.begin(), c.cuts.end());
        check(c.name, cut_into_pes(es, cuts), c.expected);
    }
}

// Field pictures (a top and a bottom field per frame, each its own access
// unit) with the PES boundary inside the top field's slice header: the first
// PES packet gets the top field, the second the bottom field that begins in it.
TEST(IndexPesBoundaries, AvcFieldCut) {
    sps_fields f;
    f.frame_mbs_only = false;
    auto field = [](int frame, bool bottom) {
        return slice({.nal_ref_idc = 2, .slice_type = frame == 0 && !bottom ? 2 : 0, .frame_num = frame,
                      .field = true, .bottom = bottom, .poc_lsb = 4 * frame + (bottom ? 1 : 0), .frame_mbs_only = false});
    };
    const bytes filler(250, 0x5A);
    bytes es = concat({aud(), sps(f), pps({}), field(0, false), filler, aud(), field(0, true), filler});
    const size_t second_frame = es.size();
    append(es, concat({aud(), field(1, false), filler, aud(), field(1, true), filler}));
    append(es, concat({aud(), field(2, false), filler}));
    check("top field's slice header cut", cut_into_pes(es, {second_frame - 50, second_frame + 6 + 4}),
          {{0, 1, 0, INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP}, {1, 2, 4, 0}, {2, 2, 5, 0}});
}

}  // namespace

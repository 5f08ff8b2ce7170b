// PicOrderCntVal of HEVC pictures: the least significant bits coded in each
// slice segment header, the most significant ones carried from the last
// picture of temporal sub-layer 0 that is neither a leading picture nor a
// sub-layer non-reference picture.
#include "index/hevc_syntax.h"

namespace {

// RADL_N, RADL_R, RASL_N, RASL_R and the sub-layer non-reference types
// (the even types below 16: TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N, RSV_VCL_N10..14).
bool counts_for_later_pictures(int32_t type, int32_t temporal_id) {
    if (temporal_id != 0) return false;
    if (type >= HEVC_RADL_N && type <= HEVC_RASL_R) return false;
    if (type <= HEVC_RSV_VCL_N14 && type % 2 == 0) return false;
    return true;
}

}  // namespace

void hevc_picture_order_count(hevc_picture_core& c, const hevc_slice& s) {
    const int32_t type = c.nal_unit_type;
    // An IDR or BLA picture starts the count afresh, and so does a CRA picture
    // that follows an end of sequence, and the first picture read (a capture
    // that begins elsewhere has nothing to count from).
    const bool fresh =
        c.first_picture || (hevc_irap(type) && (type != HEVC_CRA || c.after_end_of_sequence));
    const int64_t max_lsb = int64_t(1) << s.log2_max_pic_order_cnt_lsb;
    const int64_t lsb = s.slice_pic_order_cnt_lsb;
    int64_t msb = 0;
    if (!fresh) {
        const int64_t prev_lsb = c.prev_tid0_pic_order_cnt & (max_lsb - 1);
        const int64_t prev_msb = c.prev_tid0_pic_order_cnt - prev_lsb;
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2)
            msb = prev_msb + max_lsb;
        else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2)
            msb = prev_msb - max_lsb;
        else
            msb = prev_msb;
    }
    c.pic_order_cnt = msb + lsb;
    if (counts_for_later_pictures(type, c.temporal_id)) c.prev_tid0_pic_order_cnt = c.pic_order_cnt;
    c.first_picture = 0;
    c.after_end_of_sequence = 0;
}

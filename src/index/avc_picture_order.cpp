// Picture order count (H.264 8.2.1) of each slice read, types 0, 1 and 2.
// Damaged streams can carry any offsets, so the products and sums wrap in
// 64 bits instead of overflowing.
#include "index/avc_syntax.h"

namespace {

int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

void type0(avc_picture_core& c, const avc_sps& sps, const avc_slice& s) {
    const avc_slice_keys& k = s.keys;
    bool bottom_field = k.field_pic_flag && k.bottom_field_flag;
    if (k.idr) {
        c.prev_pic_order_cnt_msb = 0;
        c.prev_pic_order_cnt_lsb = 0;
        c.first_picture = 0;  // the IDR picture is the reference the next pictures count from
    } else if (c.prev_ref_mmco5) {
        // The reference picture with operation 5 counts as order 0 afterwards
        // (its TopFieldOrderCnt was reduced by its PicOrderCnt when stored).
        c.prev_pic_order_cnt_msb = 0;
        c.prev_pic_order_cnt_lsb = c.prev_ref_bottom_field ? 0 : c.prev_ref_top_field_order_cnt;
    } else if (c.first_picture) {
        c.prev_pic_order_cnt_msb = 0;
        c.prev_pic_order_cnt_lsb = k.pic_order_cnt_lsb;
        c.first_picture = 0;
    }
    int64_t max_lsb = int64_t(1) << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    int64_t lsb = k.pic_order_cnt_lsb;
    int64_t prev_lsb = c.prev_pic_order_cnt_lsb;
    if (lsb < prev_lsb && (prev_lsb - lsb) >= max_lsb / 2)
        c.pic_order_cnt_msb = wrap_add(c.prev_pic_order_cnt_msb, max_lsb);
    else if (lsb > prev_lsb && (lsb - prev_lsb) > max_lsb / 2)
        c.pic_order_cnt_msb = wrap_add(c.prev_pic_order_cnt_msb, -max_lsb);
    else
        c.pic_order_cnt_msb = c.prev_pic_order_cnt_msb;
    if (!bottom_field) {
        c.top_field_order_cnt = wrap_add(c.pic_order_cnt_msb, lsb);
        if (!k.field_pic_flag) c.bottom_field_order_cnt = wrap_add(c.top_field_order_cnt, k.delta_pic_order_cnt_bottom);
    } else {
        c.bottom_field_order_cnt = wrap_add(c.pic_order_cnt_msb, lsb);
    }
}

void frame_num_offset(avc_picture_core& c, const avc_sps& sps, const avc_slice& s) {
    if (s.keys.idr)
        c.frame_num_offset = 0;
    else if (c.prev_frame_num > int64_t(s.keys.frame_num))
        c.frame_num_offset = wrap_add(c.prev_frame_num_offset, sps.max_frame_num);
    else
        c.frame_num_offset = c.prev_frame_num_offset;
}

// Returns false when the slice's order counts cannot be derived.
bool type1(avc_picture_core& c, const avc_sps& sps, const avc_slice& s) {
    const avc_slice_keys& k = s.keys;
    if (k.idr && k.frame_num != 0) return false;
    frame_num_offset(c, sps, s);
    int64_t cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
    int64_t abs_frame_num = cycle != 0 ? wrap_add(c.frame_num_offset, k.frame_num) : 0;
    if (k.nal_ref_idc == 0 && abs_frame_num > 0) abs_frame_num -= 1;
    int64_t expected = 0;
    if (abs_frame_num > 0) {
        int64_t expected_delta = 0;
        for (int64_t i = 0; i < cycle; ++i) expected_delta += sps.offset_for_ref_frame[i];
        int64_t cycle_count = (abs_frame_num - 1) / cycle;
        int64_t in_cycle = (abs_frame_num - 1) % cycle;
        expected = wrap_mul(cycle_count, expected_delta);
        for (int64_t i = 0; i <= in_cycle; ++i) expected = wrap_add(expected, sps.offset_for_ref_frame[i]);
    }
    if (k.nal_ref_idc == 0) expected = wrap_add(expected, sps.offset_for_non_ref_pic);
    if (!k.field_pic_flag) {
        c.top_field_order_cnt = wrap_add(expected, k.delta_pic_order_cnt[0]);
        c.bottom_field_order_cnt =
            wrap_add(wrap_add(c.top_field_order_cnt, sps.offset_for_top_to_bottom_field), k.delta_pic_order_cnt[1]);
    } else if (!k.bottom_field_flag) {
        c.top_field_order_cnt = wrap_add(expected, k.delta_pic_order_cnt[0]);
    } else {
        c.bottom_field_order_cnt =
            wrap_add(wrap_add(expected, sps.offset_for_top_to_bottom_field), k.delta_pic_order_cnt[0]);
    }
    return true;
}

void type2(avc_picture_core& c, const avc_sps& sps, const avc_slice& s) {
    const avc_slice_keys& k = s.keys;
    int64_t temp = 0;
    if (k.idr) {
        c.frame_num_offset = 0;
    } else {
        frame_num_offset(c, sps, s);
        temp = wrap_mul(2, wrap_add(c.frame_num_offset, k.frame_num));
        if (k.nal_ref_idc == 0) temp -= 1;
    }
    if (!k.field_pic_flag) {
        c.top_field_order_cnt = temp;
        c.bottom_field_order_cnt = temp;
    } else if (k.bottom_field_flag) {
        c.bottom_field_order_cnt = temp;
    } else {
        c.top_field_order_cnt = temp;
    }
}

}  // namespace

void avc_picture_order_count(avc_picture_core& c, const avc_sps& sps, const avc_slice& s) {
    const avc_slice_keys& k = s.keys;
    bool derived = true;
    switch (sps.pic_order_cnt_type) {
        case 0: type0(c, sps, s); break;
        case 1: derived = type1(c, sps, s); break;
        default: type2(c, sps, s); break;
    }
    if (!derived) return;
    if (!k.field_pic_flag)
        c.pic_order_cnt = c.top_field_order_cnt < c.bottom_field_order_cnt ? c.top_field_order_cnt
                                                                           : c.bottom_field_order_cnt;
    else
        c.pic_order_cnt = k.bottom_field_flag ? c.bottom_field_order_cnt : c.top_field_order_cnt;

    bool reference = k.nal_ref_idc != 0;
    if (sps.pic_order_cnt_type == 0 && reference) {
        // After operation 5 the picture's own counts are taken relative to its PicOrderCnt.
        c.prev_ref_top_field_order_cnt = s.mmco5 ? wrap_add(c.top_field_order_cnt, -c.pic_order_cnt)
                                                 : c.top_field_order_cnt;
        c.prev_ref_bottom_field = (k.field_pic_flag && k.bottom_field_flag) ? 1 : 0;
    }
    if (sps.pic_order_cnt_type != 0) {
        // The previous picture in decoding order, reference or not: a
        // non-reference picture that wraps frame_num carries the wrap in its
        // FrameNumOffset, and the reference picture after it has the same
        // frame_num. After operation 5 the picture counts as frame_num 0 and
        // FrameNumOffset 0.
        c.prev_frame_num = s.mmco5 ? 0 : k.frame_num;
        c.prev_frame_num_offset = s.mmco5 ? 0 : c.frame_num_offset;
    }
    if (reference) {
        c.prev_ref_mmco5 = s.mmco5;
        c.prev_pic_order_cnt_msb = c.pic_order_cnt_msb;
        c.prev_pic_order_cnt_lsb = k.pic_order_cnt_lsb;
    }
}

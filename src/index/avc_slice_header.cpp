// Slice header up to and including dec_ref_pic_marking() (H.264 7.3.3), and
// the test for the first slice of a new picture (7.4.1.2.4).
#include "index/avc_syntax.h"

namespace {

// The values slice_type takes after its remainder by 5.
constexpr int32_t SLICE_P = 0, SLICE_B = 1, SLICE_I = 2, SLICE_SP = 3, SLICE_SI = 4;
constexpr uint32_t MAX_REF_IDX_MINUS1 = 31;  // 32 references for field slices
constexpr int MAX_LIST_MODIFICATIONS = 33;   // one per reference, and the closing 3
constexpr int MAX_MARKING_OPERATIONS = 66;   // far beyond what a picture can mark

// Returns false for an unknown operation, a bad read or a list without its closing 3. Running out
// of data counts as success and is tested first, before the value read is judged.
bool skip_list_modification(nal_bit_reader& r) {
    if (!nal_u1(r)) return true;  // ref_pic_list_modification_flag_lX
    for (int i = 0; i < MAX_LIST_MODIFICATIONS; ++i) {
        uint32_t idc = nal_ue(r);
        if (r.end_flag) return true;
        if (idc == 3) return true;
        if (idc > 3 || r.bad) return false;
        nal_ue(r);  // abs_diff_pic_num_minus1 or long_term_pic_num
    }
    return false;
}

// The count is inclusive, so 0 still reads one entry. With chroma false no chroma flag is read,
// because the bitstream has none then.
void skip_weights(nal_bit_reader& r, uint32_t count_minus1, bool chroma) {
    for (uint32_t i = 0; i <= count_minus1 && !r.end_flag; ++i) {
        if (nal_u1(r)) {  // luma_weight_lX_flag
            nal_se(r);
            nal_se(r);
        }
        if (chroma && nal_u1(r)) {  // chroma_weight_lX_flag
            // A weight and an offset for each of the two chroma components.
            for (int j = 0; j < 4; ++j) nal_se(r);
        }
    }
}

// dec_ref_pic_marking() (7.3.3.3); notes memory_management_control_operation 5.
bool read_marking(nal_bit_reader& r, bool idr, int32_t& mmco5) {
    mmco5 = 0;
    // An IDR picture has two flags in place of the operation list, so mmco5 stays 0.
    if (idr) {
        nal_u1(r);  // no_output_of_prior_pics_flag
        nal_u1(r);  // long_term_reference_flag
        return true;
    }
    if (!nal_u1(r)) return true;  // adaptive_ref_pic_marking_mode_flag
    for (int i = 0; i < MAX_MARKING_OPERATIONS; ++i) {
        uint32_t op = nal_ue(r);
        if (r.end_flag || op == 0) return true;
        if (op > 6 || r.bad) return false;
        // The operand tests are separate and in bitstream order because operation 3 takes two
        // values, first the picture number difference and then the frame index. Operation 5 takes
        // none, and reading goes on until the closing 0.
        if (op == 1 || op == 3) nal_ue(r);  // difference_of_pic_nums_minus1
        if (op == 2) nal_ue(r);             // long_term_pic_num
        if (op == 3 || op == 6) nal_ue(r);  // long_term_frame_idx
        if (op == 4) nal_ue(r);             // max_long_term_frame_idx_plus1
        if (op == 5) mmco5 = 1;
    }
    return false;
}

}  // namespace

// The caller must have put nal_unit_type and nal_ref_idc of this unit into state.core. Active SPS
// and reference counts are written there while parsing, so core may have changed even when the
// result is false.
bool avc_read_slice_header(nal_bit_reader& r, avc_index_state& state, avc_slice& slice) {
    avc_picture_core& core = state.core;
    // Clearing first matters: fields absent from the header stay 0, and avc_new_picture can
    // compare them without knowing which were read.
    slice = avc_slice{};
    slice.nal_unit_type = core.nal_unit_type;
    slice.keys.nal_ref_idc = core.nal_ref_idc;
    slice.keys.idr = core.nal_unit_type == 5 ? 1 : 0;

    nal_ue(r);  // first_mb_in_slice
    uint32_t slice_type = nal_ue(r);
    uint32_t pps_id = nal_ue(r);
    if (r.bad || slice_type > 9 || pps_id >= uint32_t(AVC_MAX_PPS)) return false;
    slice.slice_type = int32_t(slice_type % 5);
    const avc_pps& pps = state.pps[pps_id];
    core.active_sps = pps.seq_parameter_set_id;  // below AVC_MAX_SPS: checked when the PPS was read
    const avc_sps& sps = state.sps[core.active_sps];

    if (sps.separate_colour_plane_flag) nal_u(r, 2);  // colour_plane_id
    // The width comes from the SPS the PPS names, so both sets must be stored before the slice is
    // read.
    slice.keys.frame_num = nal_u(r, sps.log2_max_frame_num_minus4 + 4);
    if (!sps.frame_mbs_only_flag) {
        slice.keys.field_pic_flag = int32_t(nal_u1(r));
        if (slice.keys.field_pic_flag) slice.keys.bottom_field_flag = int32_t(nal_u1(r));
    }
    if (slice.keys.idr) slice.keys.idr_pic_id = nal_ue(r);
    if (sps.pic_order_cnt_type == 0) {
        slice.keys.pic_order_cnt_lsb = nal_u(r, sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        // The bottom field's delta exists only for frames; a field slice leaves it 0.
        if (pps.bottom_field_pic_order_in_frame_present_flag && !slice.keys.field_pic_flag)
            slice.keys.delta_pic_order_cnt_bottom = nal_se(r);
    }
    if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        slice.keys.delta_pic_order_cnt[0] = nal_se(r);
        if (pps.bottom_field_pic_order_in_frame_present_flag && !slice.keys.field_pic_flag)
            slice.keys.delta_pic_order_cnt[1] = nal_se(r);
    }
    if (pps.redundant_pic_cnt_present_flag) nal_ue(r);  // redundant_pic_cnt

    int32_t type = slice.slice_type;
    if (type == SLICE_B) nal_u1(r);  // direct_spatial_mv_pred_flag
    // The PPS defaults hold unless the slice overrides them. A P or SP override replaces only l0.
    uint32_t l0 = uint32_t(pps.num_ref_idx_l0_default_active_minus1);
    uint32_t l1 = uint32_t(pps.num_ref_idx_l1_default_active_minus1);
    if (type == SLICE_P || type == SLICE_SP || type == SLICE_B) {
        if (nal_u1(r)) {  // num_ref_idx_active_override_flag
            l0 = nal_ue(r);
            if (type == SLICE_B) l1 = nal_ue(r);
        }
    }
    // Checked after the override, so these limits also bound the loops in skip_weights.
    if (r.bad || l0 > MAX_REF_IDX_MINUS1 || l1 > MAX_REF_IDX_MINUS1) return false;
    core.num_ref_idx_l0_active_minus1 = int32_t(l0);
    core.num_ref_idx_l1_active_minus1 = int32_t(l1);

    // P, SP and B slices carry a modification for the first list, and B slices a second one for
    // the other list.
    if (type != SLICE_I && type != SLICE_SI && !skip_list_modification(r)) return false;
    if (type == SLICE_B && !skip_list_modification(r)) return false;

    if ((pps.weighted_pred_flag && (type == SLICE_P || type == SLICE_SP)) ||
        (pps.weighted_bipred_idc == 1 && type == SLICE_B)) {
        // Monochrome and separately coded colour planes have no chroma weights, so neither the
        // denominator nor the flags may be read.
        bool chroma = sps.chroma_format_idc != 0 && !sps.separate_colour_plane_flag;
        nal_ue(r);               // luma_log2_weight_denom
        if (chroma) nal_ue(r);   // chroma_log2_weight_denom
        skip_weights(r, l0, chroma);
        if (type == SLICE_B) skip_weights(r, l1, chroma);
    }
    // Only reference pictures carry marking. For others the test stops at nal_ref_idc and mmco5
    // keeps the 0 from the reset.
    if (core.nal_ref_idc != 0 && !read_marking(r, slice.keys.idr != 0, slice.mmco5)) return false;
    core.slice_type = slice.slice_type;
    core.mmco5_in_slice = slice.mmco5;
    return !r.bad;
}

// Compares the slice with the one passed in the call before and then takes its place, so it must
// be called once per slice, in decoding order.
bool avc_new_picture(avc_picture_core& core, const avc_sps& sps, avc_slice& slice) {
    avc_slice_keys& cur = slice.keys;
    if (sps.pic_order_cnt_type == 1 && cur.idr) cur.delta_pic_order_cnt[0] = 0;
    const avc_slice_keys& prev = core.previous;
    bool is_new = !core.have_previous;  // nothing to compare with: the first slice begins a picture
    if (cur.frame_num != prev.frame_num) is_new = true;
    if (cur.field_pic_flag != prev.field_pic_flag) is_new = true;
    if (cur.field_pic_flag && prev.field_pic_flag && cur.bottom_field_flag != prev.bottom_field_flag) is_new = true;
    // Only a change between zero and nonzero counts: 2 to 1 stays in the same picture, 1 to 0
    // begins a new one.
    if (cur.nal_ref_idc != prev.nal_ref_idc && (cur.nal_ref_idc == 0 || prev.nal_ref_idc == 0)) is_new = true;
    if (sps.pic_order_cnt_type == 0 && (cur.pic_order_cnt_lsb != prev.pic_order_cnt_lsb ||
                                        cur.delta_pic_order_cnt_bottom != prev.delta_pic_order_cnt_bottom))
        is_new = true;
    if (sps.pic_order_cnt_type == 1 && (cur.delta_pic_order_cnt[0] != prev.delta_pic_order_cnt[0] ||
                                        cur.delta_pic_order_cnt[1] != prev.delta_pic_order_cnt[1]))
        is_new = true;
    // idr_pic_id tells two adjacent IDR pictures apart when their other keys are equal.
    if (cur.idr && prev.idr && cur.idr_pic_id != prev.idr_pic_id) is_new = true;
    // Stored whether or not a picture began, so the next slice is compared with this one.
    core.previous = cur;
    core.have_previous = 1;
    return is_new;
}

// The slice segment header of HEVC up to slice_pic_order_cnt_lsb: what tells
// a picture's kind and its order count.
#include "index/hevc_syntax.h"

namespace {

constexpr uint32_t SLICE_I = 2;

}  // namespace

bool hevc_read_slice_header(nal_bit_reader& r, const hevc_index_state& state, hevc_slice& slice) {
    const hevc_picture_core& core = state.core;
    slice = hevc_slice{};
    slice.first_slice_segment_in_pic_flag = int32_t(nal_u1(r));
    // A later segment (dependent or not) never begins a picture, so its
    // slice_segment_address and dependent_slice_segment_flag are not needed.
    if (!slice.first_slice_segment_in_pic_flag) return true;
    if (hevc_irap(core.nal_unit_type)) nal_u1(r);  // no_output_of_prior_pics_flag
    uint32_t pps_id = nal_ue(r);
    if (r.bad || pps_id >= uint32_t(HEVC_MAX_PPS)) return false;
    const hevc_pps& pps = state.pps[pps_id];
    const hevc_sps& sps = state.sps[pps.seq_parameter_set_id];  // below HEVC_MAX_SPS: checked when read
    if (!pps.valid || !sps.valid) return false;
    nal_u(r, pps.num_extra_slice_header_bits);  // slice_reserved_flag
    uint32_t slice_type = nal_ue(r);
    if (r.bad || slice_type > SLICE_I) return false;
    slice.slice_type = int32_t(slice_type);
    if (pps.output_flag_present_flag) nal_u1(r);    // pic_output_flag
    if (sps.separate_colour_plane_flag) nal_u(r, 2);  // colour_plane_id
    slice.log2_max_pic_order_cnt_lsb = sps.log2_max_pic_order_cnt_lsb;
    if (core.nal_unit_type != HEVC_IDR_W_RADL && core.nal_unit_type != HEVC_IDR_N_LP)
        slice.slice_pic_order_cnt_lsb = nal_u(r, sps.log2_max_pic_order_cnt_lsb);
    return true;
}

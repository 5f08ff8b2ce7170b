// Sequence and picture parameter sets (H.264 7.3.2.1, 7.3.2.2, Annex E.1).
// Only what the slice header, the picture order count and pic_timing use is
// stored; the rest is read to stay in step with the bitstream.
#include "index/avc_syntax.h"

namespace {

// Profiles whose SPS carries chroma_format_idc, bit depths and scaling matrices.
bool has_chroma_info(int32_t profile_idc) {
    // Both parameter set readers ask here. A profile left out would have its SPS chroma fields
    // taken for the ones that follow, and its PPS tail would not be read.
    switch (profile_idc) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86:
        case 118: case 128: case 138: case 139: case 134: case 135: case 144:
            return true;
        default:
            return false;
    }
}

// scaling_list() (7.3.2.1.1.1); the coefficients are not kept.
void skip_scaling_list(nal_bit_reader& r, int32_t size) {
    // Both scales start at 8, so a list whose first delta is -8 gives next_scale 0 at once.
    int64_t last_scale = 8, next_scale = 8;
    for (int32_t j = 0; j < size && !r.end_flag && !r.bad; ++j) {
        // Once next_scale is 0 the rest of the list repeats last_scale and takes no bits, so
        // nothing more may be read for it.
        if (next_scale != 0) {
            int64_t delta_scale = nal_se(r);
            if (delta_scale < -128 || delta_scale > 127) {
                r.bad = true;
                return;
            }
            // Adding 256 keeps the sum from going negative before the remainder: 8 with a delta of
            // -20 gives 244, not -12.
            next_scale = (last_scale + delta_scale + 256) % 256;
        }
        if (next_scale != 0) last_scale = next_scale;
    }
}

// Each list has its own present flag. The first six are 4x4 lists of 16 coefficients, the later
// ones 8x8 lists of 64. A bad delta inside one list also ends this loop.
void skip_scaling_lists(nal_bit_reader& r, int32_t count) {
    for (int32_t i = 0; i < count && !r.end_flag && !r.bad; ++i)
        if (nal_u1(r)) skip_scaling_list(r, i < 6 ? 16 : 64);
}

// hrd_parameters() (E.1.2).
void read_hrd(nal_bit_reader& r, avc_sps& sps) {
    uint32_t cpb_cnt_minus1 = nal_ue(r);
    // At most 32 entries are accepted, which bounds the loop below even on damaged input.
    if (cpb_cnt_minus1 > 31) {
        r.bad = true;
        return;
    }
    nal_u(r, 4);  // bit_rate_scale
    nal_u(r, 4);  // cpb_size_scale
    for (uint32_t i = 0; i <= cpb_cnt_minus1 && !r.end_flag; ++i) {
        nal_ue(r);  // bit_rate_value_minus1
        nal_ue(r);  // cpb_size_value_minus1
        nal_u1(r);  // cbr_flag
    }
    nal_u(r, 5);  // initial_cpb_removal_delay_length_minus1
    // These lengths are kept because read_pic_timing needs them as bit widths. The two delay
    // lengths are stored minus 1, so 5 bits holding 0 to 31 stand for widths of 1 to 32, while
    // time_offset_length is the width itself and may be 0.
    sps.cpb_removal_delay_length_minus1 = int32_t(nal_u(r, 5));
    sps.dpb_output_delay_length_minus1 = int32_t(nal_u(r, 5));
    sps.time_offset_length = int32_t(nal_u(r, 5));
}

// vui_parameters() (E.1.1).
void read_vui(nal_bit_reader& r, avc_sps& sps) {
    if (nal_u1(r)) {                 // aspect_ratio_info_present_flag
        if (nal_u(r, 8) == 255) {    // aspect_ratio_idc: Extended_SAR
            nal_u(r, 16);
            nal_u(r, 16);
        }
    }
    if (nal_u1(r)) nal_u1(r);        // overscan_info_present_flag, overscan_appropriate_flag
    if (nal_u1(r)) {                 // video_signal_type_present_flag
        nal_u(r, 3);
        nal_u1(r);
        if (nal_u1(r)) nal_u(r, 24); // colour_description_present_flag
    }
    if (nal_u1(r)) {                 // chroma_loc_info_present_flag
        nal_ue(r);
        nal_ue(r);
    }
    if (nal_u1(r)) {                 // timing_info_present_flag
        nal_u(r, 32);
        nal_u(r, 32);
        nal_u1(r);
    }
    // The NAL and VCL parameters go into the same fields, so when both are present the lengths of
    // the second call remain.
    uint32_t nal_hrd = nal_u1(r);
    if (nal_hrd) read_hrd(r, sps);
    // After a bad count the position in the bitstream means nothing, so reading stops and
    // avc_read_sps rejects the whole set on the same flag.
    if (r.bad) return;
    uint32_t vcl_hrd = nal_u1(r);
    if (vcl_hrd) read_hrd(r, sps);
    if (r.bad) return;
    // Either HRD is enough: this flag makes read_pic_timing read the two delays, and
    // low_delay_hrd_flag is present under the same condition.
    sps.cpb_dpb_delays_present_flag = (nal_hrd || vcl_hrd) ? 1 : 0;
    if (sps.cpb_dpb_delays_present_flag) nal_u1(r);  // low_delay_hrd_flag
    sps.pic_struct_present_flag = int32_t(nal_u1(r));
    if (nal_u1(r)) {                 // bitstream_restriction_flag
        nal_u1(r);
        for (int i = 0; i < 6; ++i) nal_ue(r);
    }
}

}  // namespace

// Clears the set and gives the lengths that hold when no HRD parameters are read: delays of 24
// bits (23 plus 1) and a time offset of 24 bits. Must run before parsing, as it overwrites
// everything.
void avc_default_sps(avc_sps& sps) {
    sps = avc_sps{};
    sps.cpb_removal_delay_length_minus1 = 23;
    sps.dpb_output_delay_length_minus1 = 23;
    sps.time_offset_length = 24;
}

// Parses into a local set and stores it only at the end, so a false return leaves the SPS already
// held under that id untouched.
bool avc_read_sps(nal_bit_reader& r, avc_index_state& state) {
    avc_sps sps;
    avc_default_sps(sps);
    sps.profile_idc = int32_t(nal_u(r, 8));
    nal_u(r, 8);  // constraint_set0..2_flag and the 5 bits after them
    nal_u(r, 8);  // level_idc
    uint32_t id = nal_ue(r);
    if (r.bad || id >= uint32_t(AVC_MAX_SPS)) return false;

    // Profiles without the chroma fields are 4:2:0. The value must be set here because the slice
    // header uses it to decide whether chroma weights are present.
    sps.chroma_format_idc = 1;
    if (has_chroma_info(sps.profile_idc)) {
        uint32_t chroma_format_idc = nal_ue(r);
        if (chroma_format_idc > 3) return false;
        sps.chroma_format_idc = int32_t(chroma_format_idc);
        // Only 4:4:4 carries this flag. When set, slice headers hold two extra bits and no chroma
        // weights.
        if (chroma_format_idc == 3) sps.separate_colour_plane_flag = int32_t(nal_u1(r));
        nal_ue(r);                              // bit_depth_luma_minus8
        nal_ue(r);                              // bit_depth_chroma_minus8
        nal_u1(r);                              // qpprime_y_zero_transform_bypass_flag
        // Six 4x4 lists are followed by two 8x8 lists, or by six of them in 4:4:4, hence 8 or 12.
        if (nal_u1(r)) skip_scaling_lists(r, chroma_format_idc != 3 ? 8 : 12);
        if (r.bad) return false;
    }
    uint32_t log2_max_frame_num_minus4 = nal_ue(r);
    // The limit of 12 keeps frame_num within 16 bits and the shift below in range: 0 gives 4 bits
    // and a max_frame_num of 16, 12 gives 16 bits and 65536.
    if (log2_max_frame_num_minus4 > 12) return false;
    sps.log2_max_frame_num_minus4 = int32_t(log2_max_frame_num_minus4);
    sps.max_frame_num = 1u << (log2_max_frame_num_minus4 + 4);

    uint32_t poc_type = nal_ue(r);
    if (poc_type > 2) return false;
    sps.pic_order_cnt_type = int32_t(poc_type);
    if (poc_type == 0) {
        uint32_t log2_lsb = nal_ue(r);
        if (log2_lsb > 12) return false;
        sps.log2_max_pic_order_cnt_lsb_minus4 = int32_t(log2_lsb);
    } else if (poc_type == 1) {
        sps.delta_pic_order_always_zero_flag = int32_t(nal_u1(r));
        sps.offset_for_non_ref_pic = int32_t(nal_se(r));
        sps.offset_for_top_to_bottom_field = int32_t(nal_se(r));
        uint32_t cycle = nal_ue(r);
        // The count must be checked before the loop, which writes one array element per entry.
        if (r.bad || cycle > uint32_t(AVC_MAX_REF_FRAMES_IN_CYCLE)) return false;
        sps.num_ref_frames_in_pic_order_cnt_cycle = int32_t(cycle);
        for (uint32_t i = 0; i < cycle; ++i) sps.offset_for_ref_frame[i] = int32_t(nal_se(r));
    }
    nal_ue(r);  // max_num_ref_frames
    nal_u1(r);  // gaps_in_frame_num_value_allowed_flag
    nal_ue(r);  // pic_width_in_mbs_minus1
    nal_ue(r);  // pic_height_in_map_units_minus1
    // Also decides whether slice headers carry field_pic_flag, so a wrong value here would shift
    // every slice header of this SPS.
    sps.frame_mbs_only_flag = int32_t(nal_u1(r));
    if (!sps.frame_mbs_only_flag) nal_u1(r);  // mb_adaptive_frame_field_flag
    nal_u1(r);                                // direct_8x8_inference_flag
    if (nal_u1(r)) {                          // frame_cropping_flag
        for (int i = 0; i < 4; ++i) nal_ue(r);
    }
    if (nal_u1(r)) read_vui(r, sps);          // vui_parameters_present_flag
    if (r.bad) return false;

    // The only place where the set is stored, together with the bit that marks its id as changed.
    state.sps[id] = sps;
    state.sps_dirty |= 1u << id;
    return true;
}

// Like avc_read_sps, fills a local set and stores it only on success. The check of sps_id here is
// what lets avc_read_slice_header index the SPS array without a test of its own.
bool avc_read_pps(nal_bit_reader& r, avc_index_state& state) {
    avc_pps pps{};
    uint32_t id = nal_ue(r);
    uint32_t sps_id = nal_ue(r);
    if (r.bad || id >= uint32_t(AVC_MAX_PPS) || sps_id >= uint32_t(AVC_MAX_SPS)) return false;
    pps.seq_parameter_set_id = int32_t(sps_id);
    nal_u1(r);  // entropy_coding_mode_flag
    pps.bottom_field_pic_order_in_frame_present_flag = int32_t(nal_u1(r));
    uint32_t num_slice_groups_minus1 = nal_ue(r);
    if (num_slice_groups_minus1 > 7) return false;
    if (num_slice_groups_minus1 > 0) {
        // What follows depends on the map type; type 1 has no further fields and so has no branch.
        uint32_t map_type = nal_ue(r);
        if (map_type > 6) return false;
        if (map_type == 0) {
            for (uint32_t i = 0; i <= num_slice_groups_minus1; ++i) nal_ue(r);  // run_length_minus1
        } else if (map_type == 2) {
            // One rectangle fewer than there are groups, since the last group takes what the
            // rectangles leave. Two groups give two run lengths under type 0 but one rectangle
            // here.
            for (uint32_t i = 0; i < num_slice_groups_minus1; ++i) {
                nal_ue(r);  // top_left
                nal_ue(r);  // bottom_right
            }
        } else if (map_type >= 3 && map_type <= 5) {
            nal_u1(r);  // slice_group_change_direction_flag
            nal_ue(r);  // slice_group_change_rate_minus1
        } else if (map_type == 6) {
            uint32_t pic_size_in_map_units_minus1 = nal_ue(r);
            // Three groups need 2 bits for each id, eight groups need 3.
            int32_t bits = 0;  // Ceil(Log2(num_slice_groups_minus1 + 1))
            while ((1u << bits) < num_slice_groups_minus1 + 1) ++bits;
            // Each slice_group_id takes at least one bit: the run's end bounds the loop.
            for (uint64_t i = 0; i <= pic_size_in_map_units_minus1 && !r.end_flag; ++i) nal_u(r, bits);
        }
    }
    uint32_t l0 = nal_ue(r);
    uint32_t l1 = nal_ue(r);
    // The slice header applies the same limit of 31 to these defaults or to the values that
    // override them.
    if (r.bad || l0 > 31 || l1 > 31) return false;
    pps.num_ref_idx_l0_default_active_minus1 = int32_t(l0);
    pps.num_ref_idx_l1_default_active_minus1 = int32_t(l1);
    pps.weighted_pred_flag = int32_t(nal_u1(r));
    pps.weighted_bipred_idc = int32_t(nal_u(r, 2));
    nal_se(r);  // pic_init_qp_minus26
    nal_se(r);  // pic_init_qs_minus26
    nal_se(r);  // chroma_qp_index_offset
    nal_u1(r);  // deblocking_filter_control_present_flag
    nal_u1(r);  // constrained_intra_pred_flag
    pps.redundant_pic_cnt_present_flag = int32_t(nal_u1(r));

    // The high-profile tail is optional even in high profiles: reading it when
    // the unit has ended would swallow the next start code.
    const avc_sps& sps = state.sps[sps_id];
    // Profile and chroma format come from the SPS stored under sps_id at this moment, so that SPS
    // has to be read before the PPS.
    if (has_chroma_info(sps.profile_idc) && nal_more_rbsp_data(r)) {
        // The 8x8 lists are present only with this flag: 6 lists without it, otherwise 8, or 12 in
        // 4:4:4.
        uint32_t transform_8x8_mode_flag = nal_u1(r);
        if (nal_u1(r))  // pic_scaling_matrix_present_flag
            skip_scaling_lists(r, 6 + (sps.chroma_format_idc != 3 ? 2 : 6) * int32_t(transform_8x8_mode_flag));
        nal_se(r);  // second_chroma_qp_index_offset
    }
    if (r.bad) return false;

    state.pps[id] = pps;
    // One bit per PPS in words of 32: id 70 sets bit 6 of word 2.
    state.pps_dirty[id / 32] |= 1u << (id % 32);
    return true;
}

// HEVC sequence and picture parameter sets, read as far as the slice segment
// header needs them: the rest of each set is passed over. The video parameter
// set holds nothing a slice segment header refers to and is not read.
#include "index/hevc_syntax.h"

namespace {

constexpr uint32_t MAX_SUB_LAYERS_MINUS1 = 6;
constexpr uint32_t MAX_LOG2_POC_LSB_MINUS4 = 12;

// profile_tier_level(1, max_sub_layers_minus1): fixed-size fields only.
void skip_profile_tier_level(nal_bit_reader& r, uint32_t max_sub_layers_minus1) {
    nal_u(r, 32);  // general_profile_space, tier, profile_idc, the first 24 compatibility flags
    nal_u(r, 32);  // the last 8 compatibility flags, the four source flags, 20 reserved bits
    nal_u(r, 32);  // 24 reserved bits, general_inbld_flag or reserved, general_level_idc
    uint32_t profile_present = 0, level_present = 0;
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present |= nal_u1(r) << i;
        level_present |= nal_u1(r) << i;
    }
    if (max_sub_layers_minus1 > 0)
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) nal_u(r, 2);  // reserved_zero_2bits
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present & (1u << i)) {
            nal_u(r, 32);
            nal_u(r, 32);
            nal_u(r, 24);
        }
        if (level_present & (1u << i)) nal_u(r, 8);  // sub_layer_level_idc
    }
}

}  // namespace

bool hevc_read_sps(nal_bit_reader& r, hevc_index_state& state) {
    nal_u(r, 4);  // sps_video_parameter_set_id
    uint32_t max_sub_layers_minus1 = nal_u(r, 3);
    nal_u1(r);    // sps_temporal_id_nesting_flag
    if (max_sub_layers_minus1 > MAX_SUB_LAYERS_MINUS1) return false;
    skip_profile_tier_level(r, max_sub_layers_minus1);
    uint32_t id = nal_ue(r);
    uint32_t chroma_format_idc = nal_ue(r);
    if (r.bad || id >= uint32_t(HEVC_MAX_SPS) || chroma_format_idc > 3) return false;
    hevc_sps sps{};
    if (chroma_format_idc == 3) sps.separate_colour_plane_flag = int32_t(nal_u1(r));
    nal_ue(r);  // pic_width_in_luma_samples
    nal_ue(r);  // pic_height_in_luma_samples
    if (nal_u1(r)) {  // conformance_window_flag
        for (int i = 0; i < 4; ++i) nal_ue(r);
    }
    nal_ue(r);  // bit_depth_luma_minus8
    nal_ue(r);  // bit_depth_chroma_minus8
    uint32_t log2_lsb_minus4 = nal_ue(r);
    if (r.bad || log2_lsb_minus4 > MAX_LOG2_POC_LSB_MINUS4) return false;
    sps.log2_max_pic_order_cnt_lsb = int32_t(log2_lsb_minus4 + 4);
    sps.valid = 1;
    state.sps[id] = sps;
    state.sps_dirty |= 1u << id;
    return true;
}

bool hevc_read_pps(nal_bit_reader& r, hevc_index_state& state) {
    uint32_t id = nal_ue(r);
    uint32_t sps_id = nal_ue(r);
    if (r.bad || id >= uint32_t(HEVC_MAX_PPS) || sps_id >= uint32_t(HEVC_MAX_SPS)) return false;
    hevc_pps pps{};
    pps.seq_parameter_set_id = int32_t(sps_id);
    pps.dependent_slice_segments_enabled_flag = int32_t(nal_u1(r));
    pps.output_flag_present_flag = int32_t(nal_u1(r));
    pps.num_extra_slice_header_bits = int32_t(nal_u(r, 3));
    pps.valid = 1;
    state.pps[id] = pps;
    state.pps_dirty |= uint64_t(1) << id;
    return true;
}

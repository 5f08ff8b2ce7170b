// The H.264 state of one video stream during an index build: parameter set
// tables, the previous slice, picture order count history and scan flags.
#pragma once
#include <cstdint>

#include "core/capacities.h"

// The fields of a sequence parameter set that the slice header, the picture
// order count and pic_timing need.
struct avc_sps {
    int32_t profile_idc;
    int32_t chroma_format_idc;
    int32_t separate_colour_plane_flag;
    int32_t log2_max_frame_num_minus4;
    uint32_t max_frame_num;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[AVC_MAX_REF_FRAMES_IN_CYCLE];
    int32_t frame_mbs_only_flag;
    int32_t pic_struct_present_flag;
    int32_t cpb_removal_delay_length_minus1;
    int32_t dpb_output_delay_length_minus1;
    int32_t time_offset_length;
    int32_t cpb_dpb_delays_present_flag;
};

struct avc_pps {
    int32_t seq_parameter_set_id;
    int32_t bottom_field_pic_order_in_frame_present_flag;
    int32_t num_ref_idx_l0_default_active_minus1;
    int32_t num_ref_idx_l1_default_active_minus1;
    int32_t redundant_pic_cnt_present_flag;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_idc;
};

// The values of a slice that the new-picture test compares.
struct avc_slice_keys {
    uint32_t frame_num;
    int32_t field_pic_flag;
    int32_t bottom_field_flag;
    uint32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int64_t delta_pic_order_cnt_bottom;
    int64_t delta_pic_order_cnt[2];
    int32_t nal_ref_idc;
    int32_t idr;
};

// Everything but the tables: small, so that an examination can work on a copy.
struct avc_picture_core {
    int32_t nal_ref_idc;
    int32_t nal_unit_type;
    int32_t active_sps;

    int32_t slice_type;  // reduced modulo 5
    int32_t num_ref_idx_l0_active_minus1;
    int32_t num_ref_idx_l1_active_minus1;
    avc_slice_keys previous;
    int32_t have_previous;  // a slice has been read since the reset

    // Picture order count (8.2.1); 64-bit so that damaged values cannot overflow.
    int64_t pic_order_cnt_msb;
    int64_t prev_pic_order_cnt_msb;
    int64_t prev_pic_order_cnt_lsb;
    int64_t top_field_order_cnt;
    int64_t bottom_field_order_cnt;
    int64_t pic_order_cnt;
    int64_t frame_num_offset;
    int64_t prev_frame_num;
    int64_t prev_frame_num_offset;
    int64_t prev_ref_top_field_order_cnt;  // after the memory_management_control_operation 5 adjustment
    int32_t prev_ref_bottom_field;
    int32_t mmco5_in_slice;
    int32_t prev_ref_mmco5;
    int32_t first_picture;

    int32_t sps_ever_read;
    int32_t sps_seen;
    int32_t pps_seen;
    int32_t aud_seen;
    int32_t picture_pending;  // a first field was captured and waits for its second field
    int32_t aud_stream;       // access unit delimiters have been read: every access unit starts with one
    int32_t aud_before_slice; // an access unit delimiter came after the last slice read
};

struct avc_index_state {
    avc_picture_core core;
    avc_sps sps[AVC_MAX_SPS];
    avc_pps pps[AVC_MAX_PPS];
    // Records written by the running examination (working copy only).
    uint32_t sps_dirty;
    uint32_t pps_dirty[AVC_MAX_PPS / 32];
};

// A stream's AVC state: the committed state and the working copy an
// examination reads into. Only the records an examination wrote are copied
// back or restored, so a 40 KB state costs a few hundred bytes per call.
struct avc_stream_state {
    avc_index_state committed;
    avc_index_state working;
};

void avc_reset(avc_index_state& state);
void avc_reset_stream(avc_stream_state& stream);

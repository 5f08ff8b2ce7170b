// The HEVC state of one video stream during an index build: the parameter
// set fields that a slice segment header needs up to its order count, the
// order count history and the scan flags.
#pragma once
#include <cstdint>

#include "core/capacities.h"

struct hevc_sps {
    int32_t valid;  // read since the reset
    int32_t separate_colour_plane_flag;
    int32_t log2_max_pic_order_cnt_lsb;
};

struct hevc_pps {
    int32_t valid;
    int32_t seq_parameter_set_id;
    int32_t dependent_slice_segments_enabled_flag;
    int32_t output_flag_present_flag;
    int32_t num_extra_slice_header_bits;
};

// Everything but the tables: small, so that an examination can work on a copy.
struct hevc_picture_core {
    int32_t nal_unit_type;
    int32_t temporal_id;
    int64_t prev_tid0_pic_order_cnt;  // PicOrderCntVal of the last picture that later ones count from
    int64_t pic_order_cnt;
    int32_t first_picture;  // nothing decoded since the reset: an IRAP picture starts afresh
    int32_t after_end_of_sequence;

    int32_t sps_seen;    // since the last captured picture
    int32_t aud_seen;    // since the last captured picture
    int32_t aud_stream;  // access unit delimiters have been read: every access unit starts with one
};

struct hevc_index_state {
    hevc_picture_core core;
    hevc_sps sps[HEVC_MAX_SPS];
    hevc_pps pps[HEVC_MAX_PPS];
    // Records written by the running examination (working copy only).
    uint32_t sps_dirty;
    uint64_t pps_dirty;
};

// The committed state and the working copy an examination reads into.
struct hevc_stream_state {
    hevc_index_state committed;
    hevc_index_state working;
};

void hevc_reset_stream(hevc_stream_state& stream);

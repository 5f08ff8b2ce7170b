// The HEVC syntax the index reads: sequence and picture parameter sets as far
// as a slice segment header needs them, the slice segment header up to
// slice_pic_order_cnt_lsb, and the picture order count. Every reader returns
// false when the unit must be passed over (an id outside its table, a value
// outside what HEVC allows); the caller also tests the reader's end_flag (the
// run ended inside the unit).
#pragma once
#include <cstdint>

#include "index/hevc_state.h"
#include "index/nal_bit_reader.h"

// NAL unit types (nal_unit_type of the two-byte NAL unit header).
inline constexpr int32_t HEVC_RADL_N = 6, HEVC_RASL_R = 9, HEVC_RSV_VCL_N14 = 14, HEVC_BLA_W_LP = 16,
                         HEVC_BLA_N_LP = 18, HEVC_IDR_W_RADL = 19, HEVC_IDR_N_LP = 20, HEVC_CRA = 21,
                         HEVC_RSV_IRAP_23 = 23, HEVC_VPS = 32, HEVC_SPS = 33, HEVC_PPS = 34, HEVC_AUD = 35,
                         HEVC_EOS = 36, HEVC_PREFIX_SEI = 39;

inline bool hevc_irap(int32_t nal_unit_type) {
    return nal_unit_type >= HEVC_BLA_W_LP && nal_unit_type <= HEVC_RSV_IRAP_23;
}

bool hevc_read_sps(nal_bit_reader& r, hevc_index_state& state);
bool hevc_read_pps(nal_bit_reader& r, hevc_index_state& state);

struct hevc_slice {
    int32_t first_slice_segment_in_pic_flag;
    int32_t slice_type;  // 0 B, 1 P, 2 I
    uint32_t slice_pic_order_cnt_lsb;
    int32_t log2_max_pic_order_cnt_lsb;
};

// Reads the slice segment header of the NAL unit whose header is in
// state.core; for a segment that does not begin a picture only its first flag.
bool hevc_read_slice_header(nal_bit_reader& r, const hevc_index_state& state, hevc_slice& slice);

// PicOrderCntVal of a picture's first slice segment, and the history update.
void hevc_picture_order_count(hevc_picture_core& core, const hevc_slice& slice);

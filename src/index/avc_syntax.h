// The H.264 syntax the index reads: parameter sets, slice headers up to
// dec_ref_pic_marking(), SEI, the new-picture test and the picture order count.
// Every reader returns false when the unit must be passed over (an id outside
// its table, a count outside what H.264 allows); the caller also tests the
// reader's end_flag (the run ended inside the unit).
#pragma once
#include <cstdint>

#include "index/avc_state.h"
#include "index/nal_bit_reader.h"

void avc_default_sps(avc_sps& sps);
bool avc_read_sps(nal_bit_reader& r, avc_index_state& state);
bool avc_read_pps(nal_bit_reader& r, avc_index_state& state);

struct avc_slice {
    avc_slice_keys keys;
    int32_t slice_type;  // reduced modulo 5
    int32_t nal_unit_type;
    int32_t mmco5;
};

// Reads the slice header of the NAL unit whose header is in state.core
// (nal_unit_type, nal_ref_idc) and makes its SPS the active one.
bool avc_read_slice_header(nal_bit_reader& r, avc_index_state& state, avc_slice& slice);

// Whether the slice begins a new picture compared with the previous slice read
// (which it then replaces).
bool avc_new_picture(avc_picture_core& core, const avc_sps& sps, avc_slice& slice);

// PicOrderCnt of the slice with the active SPS (8.2.1), and the history update.
void avc_picture_order_count(avc_picture_core& core, const avc_sps& sps, const avc_slice& slice);

// The messages of one SEI NAL unit.
void avc_read_sei(nal_bit_reader& r, const avc_index_state& state);

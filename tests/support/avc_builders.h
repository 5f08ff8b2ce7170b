// Byte builders for H.264 streams: RBSP bits, NAL units with emulation
// prevention, and the parameter sets, delimiters, SEI and slice headers the
// index reads, so that a test reads like the stream it builds.
#pragma once
#include <cstdint>
#include <vector>

#include "support/test_host.h"

// Writes RBSP bits; nal() adds the header, the stop bit and emulation prevention.
struct bit_writer {
    bytes out;
    int bits = 0;  // bits used in the last byte
    void u(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits == 0) out.push_back(0);
            out.back() |= uint8_t(((value >> i) & 1) << (7 - bits));
            bits = (bits + 1) % 8;
        }
    }
    void ue(uint64_t value) {
        uint64_t v = value + 1;
        int len = 0;
        while ((v >> len) > 1) ++len;
        u(0, len);
        u(v, len + 1);
    }
    void se(int64_t value) { ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }
    void trailing() {
        u(1, 1);
        while (bits != 0) u(0, 1);
    }
};

// Appends RBSP bytes with emulation prevention: a 3 after two zero bytes
// wherever the next byte is 3 or less.
inline void append_escaped(bytes& out, const bytes& rbsp) {
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// A NAL unit with a 4-byte (or 3-byte) start code, emulation prevention applied.
inline bytes nal(uint8_t ref_idc, uint8_t type, bit_writer rbsp, bool four_byte_start = true, bool stop_bit = true) {
    if (stop_bit) rbsp.trailing();
    bytes out = four_byte_start ? bytes{0, 0, 0, 1} : bytes{0, 0, 1};
    out.push_back(uint8_t((ref_idc << 5) | type));
    append_escaped(out, rbsp.out);
    return out;
}

struct sps_fields {
    int profile_idc = 77;
    int id = 0;
    int log2_max_frame_num_minus4 = 0;
    int poc_type = 0;
    int log2_max_poc_lsb_minus4 = 2;
    bool delta_pic_order_always_zero = false;
    int offset_for_non_ref_pic = 0;
    int offset_for_top_to_bottom_field = 0;
    std::vector<int> offset_for_ref_frame;
    bool frame_mbs_only = true;
    bool scaling_matrix = false;  // high profiles: one 4x4 list present
    bool vui_hrd_pic_struct = false;
    uint64_t cycle_override = 0;  // nonzero: num_ref_frames_in_pic_order_cnt_cycle written as this
};

inline bytes sps(const sps_fields& f) {
    bit_writer w;
    w.u(uint64_t(f.profile_idc), 8);
    w.u(0, 8);
    w.u(30, 8);
    w.ue(uint64_t(f.id));
    if (f.profile_idc == 100) {
        w.ue(1);     // chroma_format_idc
        w.ue(0);
        w.ue(0);
        w.u(0, 1);
        w.u(f.scaling_matrix ? 1 : 0, 1);
        if (f.scaling_matrix) {
            w.u(1, 1);  // list 0 present
            for (int j = 0; j < 16; ++j) w.se(j == 0 ? 8 : 1);  // a few deltas, then keep going
            for (int i = 1; i < 8; ++i) w.u(0, 1);
        }
    }
    w.ue(uint64_t(f.log2_max_frame_num_minus4));
    w.ue(uint64_t(f.poc_type));
    if (f.poc_type == 0) w.ue(uint64_t(f.log2_max_poc_lsb_minus4));
    if (f.poc_type == 1) {
        w.u(f.delta_pic_order_always_zero ? 1 : 0, 1);
        w.se(f.offset_for_non_ref_pic);
        w.se(f.offset_for_top_to_bottom_field);
        w.ue(f.cycle_override ? f.cycle_override : f.offset_for_ref_frame.size());
        for (int o : f.offset_for_ref_frame) w.se(o);
    }
    w.ue(2);  // max_num_ref_frames
    w.u(0, 1);
    w.ue(3);  // width 64
    w.ue(2);  // height
    w.u(f.frame_mbs_only ? 1 : 0, 1);
    if (!f.frame_mbs_only) w.u(0, 1);
    w.u(1, 1);  // direct_8x8_inference_flag
    w.u(0, 1);  // frame_cropping_flag
    w.u(f.vui_hrd_pic_struct ? 1 : 0, 1);
    if (f.vui_hrd_pic_struct) {
        w.u(0, 1);  // aspect_ratio_info_present_flag
        w.u(0, 1);
        w.u(0, 1);
        w.u(0, 1);
        w.u(1, 1);  // timing_info_present_flag
        w.u(1, 32);
        w.u(50, 32);
        w.u(1, 1);
        w.u(1, 1);  // nal_hrd_parameters_present_flag
        w.ue(0);    // cpb_cnt_minus1
        w.u(0, 4);
        w.u(0, 4);
        w.ue(100);
        w.ue(100);
        w.u(0, 1);
        w.u(23, 5);
        w.u(9, 5);   // cpb_removal_delay_length_minus1
        w.u(5, 5);   // dpb_output_delay_length_minus1
        w.u(0, 5);   // time_offset_length
        w.u(0, 1);   // vcl_hrd_parameters_present_flag
        w.u(0, 1);   // low_delay_hrd_flag
        w.u(1, 1);   // pic_struct_present_flag
        w.u(0, 1);   // bitstream_restriction_flag
    }
    return nal(3, 7, w);
}

struct pps_fields {
    int id = 0;
    int sps_id = 0;
    bool bottom_field_pic_order_present = false;
    int num_slice_groups_minus1 = 0;
    bool high_tail = false;
};

inline bytes pps(const pps_fields& f, bool four_byte_start = true) {
    bit_writer w;
    w.ue(uint64_t(f.id));
    w.ue(uint64_t(f.sps_id));
    w.u(0, 1);
    w.u(f.bottom_field_pic_order_present ? 1 : 0, 1);
    w.ue(uint64_t(f.num_slice_groups_minus1));
    if (f.num_slice_groups_minus1 > 0) {
        w.ue(6);  // slice_group_map_type 6
        w.ue(3);  // pic_size_in_map_units_minus1
        for (int i = 0; i < 4; ++i) w.u(uint64_t(i % (f.num_slice_groups_minus1 + 1)), 1);
    }
    w.ue(0);
    w.ue(0);
    w.u(0, 1);
    w.u(0, 2);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1);
    w.u(0, 1);
    w.u(0, 1);
    if (f.high_tail) {
        w.u(1, 1);  // transform_8x8_mode_flag
        w.u(0, 1);  // pic_scaling_matrix_present_flag
        w.se(0);
    }
    return nal(3, 8, w, four_byte_start);
}

inline bytes aud() {
    bit_writer w;
    w.u(7, 3);
    return nal(0, 9, w);
}

// An SEI NAL unit with one user_data_unregistered message of n payload bytes.
inline bytes sei_user_data(size_t n) {
    bit_writer w;
    w.u(5, 8);  // payloadType
    size_t size = n;
    for (; size >= 255; size -= 255) w.u(0xFF, 8);
    w.u(size, 8);
    for (size_t i = 0; i < n; ++i) w.u(0x5A, 8);
    return nal(0, 6, w);
}

struct slice_fields {
    int nal_ref_idc = 2;
    bool idr = false;
    int slice_type = 0;  // as coded (0 to 9)
    int pps_id = 0;
    int frame_num = 0;
    int frame_num_bits = 4;
    bool field = false;
    bool bottom = false;
    int idr_pic_id = 0;
    int poc_type = 0;
    int poc_lsb = 0;
    int poc_lsb_bits = 6;
    bool frame_mbs_only = true;
    int delta_poc0 = 0;   // type 1
    bool mmco5 = false;
    bool four_byte_start = true;
    uint64_t pps_id_override = 0;
};

inline bytes slice(const slice_fields& f) {
    bit_writer w;
    w.ue(0);  // first_mb_in_slice
    w.ue(uint64_t(f.slice_type));
    w.ue(f.pps_id_override ? f.pps_id_override : uint64_t(f.pps_id));
    w.u(uint64_t(f.frame_num), f.frame_num_bits);
    if (!f.frame_mbs_only) {
        w.u(f.field ? 1 : 0, 1);
        if (f.field) w.u(f.bottom ? 1 : 0, 1);
    }
    if (f.idr) w.ue(uint64_t(f.idr_pic_id));
    if (f.poc_type == 0) w.u(uint64_t(f.poc_lsb), f.poc_lsb_bits);
    if (f.poc_type == 1) w.se(f.delta_poc0);
    int type = f.slice_type % 5;
    if (type == 1) w.u(1, 1);  // direct_spatial_mv_pred_flag
    if (type == 0 || type == 1 || type == 3) w.u(0, 1);  // no override
    if (type != 2 && type != 4) w.u(0, 1);               // no list 0 modification
    if (type == 1) w.u(0, 1);                            // no list 1 modification
    if (f.nal_ref_idc != 0) {
        if (f.idr) {
            w.u(0, 1);
            w.u(0, 1);
        } else if (f.mmco5) {
            w.u(1, 1);  // adaptive_ref_pic_marking_mode_flag
            w.ue(5);
            w.ue(0);
        } else {
            w.u(0, 1);
        }
    }
    w.se(0);  // slice_qp_delta: the start of what is not read
    w.u(0xA5A5, 16);  // slice data stand-in
    return nal(uint8_t(f.nal_ref_idc), f.idr ? 5 : 1, w, f.four_byte_start);
}

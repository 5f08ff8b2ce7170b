// Byte builders for HEVC streams: NAL units with their two-byte header, and
// the parameter sets, delimiters and slice segment headers the index reads.
#pragma once
#include <cstdint>
#include <vector>

#include "support/avc_builders.h"

namespace hevc_test {

constexpr int TRAIL_N = 0, TRAIL_R = 1, TSA_N = 2, TSA_R = 3, RASL_N = 8, RASL_R = 9, BLA_W_LP = 16,
              IDR_W_RADL = 19, IDR_N_LP = 20, CRA = 21, VPS = 32, SPS = 33, PPS = 34, AUD = 35, EOS = 36,
              PREFIX_SEI = 39;

// A NAL unit with its two-byte header (layer 0), emulation prevention applied.
inline bytes hevc_nal(int type, int temporal_id, bit_writer rbsp, int layer = 0) {
    rbsp.trailing();
    bytes out = {0, 0, 0, 1, uint8_t(type << 1 | layer >> 5), uint8_t((layer & 31) << 3 | (temporal_id + 1))};
    append_escaped(out, rbsp.out);
    return out;
}

struct hevc_sps_fields {
    int id = 0;
    int max_sub_layers_minus1 = 2;
    int chroma_format_idc = 1;
    bool separate_colour_plane = false;
    bool conformance_window = true;
    int log2_max_poc_lsb = 4;
};

inline bytes hevc_sps_nal(const hevc_sps_fields& f) {
    bit_writer w;
    w.u(0, 4);
    w.u(uint64_t(f.max_sub_layers_minus1), 3);
    w.u(1, 1);
    auto profile = [&w] {
        w.u(0x01, 8);  // profile space, tier, Main profile
        w.u(0x60000000, 32);
        w.u(0x90, 8);  // source flags
        w.u(0, 32);
        w.u(0, 8);
    };
    profile();
    w.u(93, 8);  // general_level_idc
    for (int i = 0; i < f.max_sub_layers_minus1; ++i) w.u(3, 2);  // both present
    if (f.max_sub_layers_minus1 > 0)
        for (int i = f.max_sub_layers_minus1; i < 8; ++i) w.u(0, 2);
    for (int i = 0; i < f.max_sub_layers_minus1; ++i) {
        profile();
        w.u(90, 8);
    }
    w.ue(uint64_t(f.id));
    w.ue(uint64_t(f.chroma_format_idc));
    if (f.chroma_format_idc == 3) w.u(f.separate_colour_plane ? 1 : 0, 1);
    w.ue(64);
    w.ue(48);
    w.u(f.conformance_window ? 1 : 0, 1);
    if (f.conformance_window)
        for (int i = 0; i < 4; ++i) w.ue(uint64_t(i));
    w.ue(0);
    w.ue(0);
    w.ue(uint64_t(f.log2_max_poc_lsb - 4));
    w.u(0x2C5, 10);  // what follows, not read
    return hevc_nal(SPS, 0, w);
}

struct hevc_pps_fields {
    int id = 0;
    int sps_id = 0;
    bool dependent_slices = false;
    bool output_flag_present = false;
    int extra_slice_header_bits = 0;
};

inline bytes hevc_pps_nal(const hevc_pps_fields& f) {
    bit_writer w;
    w.ue(uint64_t(f.id));
    w.ue(uint64_t(f.sps_id));
    w.u(f.dependent_slices ? 1 : 0, 1);
    w.u(f.output_flag_present ? 1 : 0, 1);
    w.u(uint64_t(f.extra_slice_header_bits), 3);
    w.u(0x1B, 6);  // what follows, not read
    return hevc_nal(PPS, 0, w);
}

inline bytes hevc_unit(int type) {
    bit_writer w;
    w.u(0x25, 8);
    return hevc_nal(type, 0, w);
}

struct hevc_slice_fields {
    int type = TRAIL_R;  // nal_unit_type
    int temporal_id = 0;
    bool first = true;
    int slice_type = 1;  // 0 B, 1 P, 2 I
    int pps_id = 0;
    // what the PPS and SPS say
    bool dependent_slices = false;
    bool output_flag_present = false;
    int extra_slice_header_bits = 0;
    bool separate_colour_plane = false;
    int log2_max_poc_lsb = 4;
    int poc_lsb = 0;
};

inline bytes hevc_slice(const hevc_slice_fields& f) {
    bit_writer w;
    w.u(f.first ? 1 : 0, 1);
    if (f.type >= 16 && f.type <= 23) w.u(0, 1);
    w.ue(uint64_t(f.pps_id));
    if (!f.first) {
        if (f.dependent_slices) w.u(0, 1);
        w.u(5, 4);  // slice_segment_address
    }
    w.u(uint64_t((1 << f.extra_slice_header_bits) - 1), f.extra_slice_header_bits);
    w.ue(uint64_t(f.slice_type));
    if (f.output_flag_present) w.u(1, 1);
    if (f.separate_colour_plane) w.u(2, 2);
    if (f.type != IDR_W_RADL && f.type != IDR_N_LP) w.u(uint64_t(f.poc_lsb), f.log2_max_poc_lsb);
    w.u(0xA5A5, 16);  // the rest of the header and the slice data
    return hevc_nal(f.type, f.temporal_id, w);
}

}  // namespace hevc_test

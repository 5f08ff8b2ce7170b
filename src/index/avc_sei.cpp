// SEI messages (H.264 7.3.2.3, D.1.2). Only pic_timing is read field by
// field; nothing of it is kept. Every message ends where its payloadSize says,
// so a pic_timing read with the wrong SPS cannot pull the reader off course.
#include "index/avc_syntax.h"

namespace {

// Sum of 0xFF bytes plus a final byte (payloadType, payloadSize).
uint32_t read_sei_value(nal_bit_reader& r) {
    uint32_t value = 0;
    for (;;) {
        uint32_t byte = nal_u(r, 8);
        if (r.end_flag) return value;
        value += byte;
        if (byte != 0xFF) return value;
        if (value > 0x7FFFFFFFu) {  // no payload is that large: damaged
            r.bad = true;
            return value;
        }
    }
}

int32_t num_clock_ts(uint32_t pic_struct) {
    static constexpr int32_t table[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
    return pic_struct < 9 ? table[pic_struct] : 0;
}

void read_pic_timing(nal_bit_reader& r, const avc_sps& sps) {
    if (sps.cpb_dpb_delays_present_flag) {
        nal_u(r, sps.cpb_removal_delay_length_minus1 + 1);  // cpb_removal_delay
        nal_u(r, sps.dpb_output_delay_length_minus1 + 1);   // dpb_output_delay
    }
    if (!sps.pic_struct_present_flag) return;
    int32_t clocks = num_clock_ts(nal_u(r, 4));  // pic_struct
    for (int32_t i = 0; i < clocks && !r.end_flag; ++i) {
        if (!nal_u1(r)) continue;  // clock_timestamp_flag
        nal_u(r, 2);               // ct_type
        nal_u1(r);                 // nuit_field_based_flag
        nal_u(r, 5);               // counting_type
        uint32_t full_timestamp_flag = nal_u1(r);
        nal_u1(r);                 // discontinuity_flag
        nal_u1(r);                 // cnt_dropped_flag
        nal_u(r, 8);               // n_frames
        if (full_timestamp_flag) {
            nal_u(r, 6);
            nal_u(r, 6);
            nal_u(r, 5);
        } else if (nal_u1(r)) {    // seconds_flag
            nal_u(r, 6);
            if (nal_u1(r)) {       // minutes_flag
                nal_u(r, 6);
                if (nal_u1(r)) nal_u(r, 5);  // hours_flag, hours_value
            }
        }
        if (sps.time_offset_length > 0) nal_u(r, sps.time_offset_length);
    }
}

}  // namespace

void avc_read_sei(nal_bit_reader& r, const avc_index_state& state) {
    const avc_sps& sps = state.sps[state.core.active_sps];
    while (!r.end_flag && !r.bad && nal_peek(r, 16) != 0x8000) {
        uint32_t payload_type = read_sei_value(r);
        uint32_t payload_size = read_sei_value(r);
        if (r.end_flag || r.bad || payload_size == 0) return;
        if (payload_type == 1) {
            nal_bit_reader payload = r;
            read_pic_timing(payload, sps);
        }
        nal_skip_bytes(r, payload_size);
        nal_align(r);
        uint32_t next = nal_peek(r, 32);
        if (next == 0x00000001u || (next >> 24) == 0x80) return;
    }
}

// Access unit scan over one run of HEVC Annex B bytes.
#include "index/hevc_access_unit.h"

#include "index/hevc_syntax.h"
#include "index/picture_search.h"

namespace {

void copy_dirty(hevc_index_state& to, const hevc_index_state& from, const hevc_index_state& marks) {
    for (int i = 0; i < HEVC_MAX_SPS; ++i)
        if (marks.sps_dirty & (1u << i)) to.sps[i] = from.sps[i];
    for (int i = 0; i < HEVC_MAX_PPS; ++i)
        if (marks.pps_dirty & (uint64_t(1) << i)) to.pps[i] = from.pps[i];
}

void clear_dirty(hevc_index_state& s) {
    s.sps_dirty = 0;
    s.pps_dirty = 0;
}

void commit(hevc_stream_state& st) {
    st.committed.core = st.working.core;
    copy_dirty(st.committed, st.working, st.working);
    clear_dirty(st.working);
}

void drop(hevc_stream_state& st) {
    copy_dirty(st.working, st.committed, st.working);
    clear_dirty(st.working);
}

// The coded slice segment types: the trailing and leading pictures (0 to 9)
// and the random access points (16 to 23). The reserved types between and
// after them carry nothing a decoder reads.
bool slice_segment(int32_t type) {
    return type <= 9 || (type >= HEVC_BLA_W_LP && type <= HEVC_RSV_IRAP_23);
}

uint8_t picture_type_of(int32_t slice_type) {
    static constexpr uint8_t types[3] = {3, 2, 1};  // B, P, I
    return types[slice_type];
}

void reset(hevc_index_state& state) {
    state = hevc_index_state{};
    state.core.first_picture = 1;
}

}  // namespace

void hevc_reset_stream(hevc_stream_state& stream) {
    reset(stream.committed);
    reset(stream.working);
}

void hevc_examine(hevc_stream_state& st, index_entry& entry, uint8_t& picture_state, const uint8_t* data,
                  int32_t size, picture_span* span, int32_t commit_before) {
    picture_state = PICTURE_SEARCHING;
    if (size < 4) return;
    hevc_index_state& w = st.working;
    hevc_picture_core& c = w.core;
    c = st.committed.core;
    nal_bit_reader r;
    nal_reader_start(r, data, size);
    bool cut = false;        // the run ended inside a unit that is read
    int32_t unit_begin = 0;  // first NAL header byte of the current unit
    int32_t au_begin = -1;   // first AUD, SEI or parameter set after the last slice segment read

    for (;;) {
        nal_align(r);
        // Every unit may begin with a 3-byte start code.
        if (!nal_find_start_code(r, true)) break;
        unit_begin = int32_t(r.cur - data);
        if (r.end - r.cur < 2) break;
        const uint32_t header = uint32_t(r.cur[0]) << 8 | r.cur[1];
        r.cur += 2;
        r.zeros = 0;
        const int32_t type = int32_t(header >> 9) & 63;
        const uint32_t layer = (header >> 3) & 63;
        const uint32_t temporal_id_plus1 = header & 7;
        // forbidden_zero_bit, units of other layers than the base layer, a
        // temporal id that cannot be: not read.
        if ((header & 0x8000) || layer != 0 || temporal_id_plus1 == 0) continue;
        c.nal_unit_type = type;
        c.temporal_id = int32_t(temporal_id_plus1) - 1;
        if (au_begin < 0 && (type == HEVC_VPS || type == HEVC_SPS || type == HEVC_PPS || type == HEVC_AUD ||
                             type == HEVC_PREFIX_SEI))
            au_begin = unit_begin;

        if (type == HEVC_VPS || type == HEVC_AUD || type == HEVC_PREFIX_SEI) {
            // Units that begin an access unit; nothing of them is read.
            if (type == HEVC_AUD) c.aud_seen = c.aud_stream = 1;
            picture_state = PICTURE_COLLECTING;
            continue;
        }
        if (type == HEVC_SPS || type == HEVC_PPS) {
            bool ok = type == HEVC_SPS ? hevc_read_sps(r, w) : hevc_read_pps(r, w);
            if (r.end_flag) {
                cut = true;
                break;
            }
            if (ok) {
                if (type == HEVC_SPS) c.sps_seen = 1;
                picture_state = PICTURE_COLLECTING;
            }
            continue;
        }
        if (type == HEVC_EOS) {
            c.after_end_of_sequence = 1;
            continue;
        }
        if (!slice_segment(type)) continue;  // reserved types, and the other non-VCL units

        hevc_slice slice;
        bool ok = hevc_read_slice_header(r, w, slice);
        if (r.end_flag) {
            cut = true;
            break;
        }
        if (ok && !slice.first_slice_segment_in_pic_flag) {
            // A later segment of a picture begun before: what came since that
            // picture's first segment (a prefix SEI) is no access unit to collect.
            picture_state = PICTURE_SEARCHING;
            au_begin = -1;
            continue;
        }
        if (!ok) {
            // No parameter sets to read it with (a capture that begins between
            // them) or damage: its access unit cannot be classified, and the
            // bytes collected for it are let go.
            picture_state = PICTURE_SEARCHING;
            au_begin = -1;
            continue;
        }
        hevc_picture_order_count(c, slice);
        if (c.aud_stream && !c.aud_seen) {
            // Its delimiter is not in these bytes: the picture began in an
            // earlier PES packet, and is none of this one.
            commit(st);
            picture_state = PICTURE_SEARCHING;
            au_begin = -1;
            continue;
        }
        const uint16_t order = uint16_t(uint64_t(c.pic_order_cnt) & 0xFFFF);
        entry.picture_type = picture_type_of(slice.slice_type);
        entry.temporal_reference = order;
        uint8_t flags = c.sps_seen ? uint8_t(INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP)
                                   : (order == 0 ? uint8_t(INDEX_FLAG_GOP) : uint8_t(0));
        if (hevc_irap(type)) flags |= INDEX_FLAG_INTRA;
        entry.picture_flags = flags;
        c.sps_seen = c.aud_seen = 0;
        const int32_t begin = au_begin >= 0 ? au_begin : unit_begin;
        if (span) *span = picture_span{begin, int32_t(r.cur - data)};
        if (commit_before < 0 || begin < commit_before) commit(st);
        else drop(st);
        picture_state = PICTURE_DONE;
        return;
    }

    if (span) *span = picture_span{au_begin >= 0 ? au_begin : cut ? unit_begin : -1, -1};
    drop(st);
    // Keep the bytes, so that the unit is read whole with the next run.
    if (cut) picture_state = PICTURE_COLLECTING;
}

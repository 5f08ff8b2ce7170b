// Access unit scan over one run of H.264 Annex B bytes.
#include "index/avc_access_unit.h"

#include "index/avc_syntax.h"
#include "index/picture_search.h"

namespace {

constexpr uint8_t NAL_SLICE = 1, NAL_PARTITION_A = 2, NAL_IDR = 5, NAL_SEI = 6, NAL_SPS = 7, NAL_PPS = 8,
                  NAL_AUD = 9;

void copy_dirty(avc_index_state& to, const avc_index_state& from, const avc_index_state& marks) {
    for (int i = 0; i < AVC_MAX_SPS; ++i)
        if (marks.sps_dirty & (1u << i)) to.sps[i] = from.sps[i];
    for (int i = 0; i < AVC_MAX_PPS; ++i)
        if (marks.pps_dirty[i / 32] & (1u << (i % 32))) to.pps[i] = from.pps[i];
}

void clear_dirty(avc_index_state& s) {
    s.sps_dirty = 0;
    for (uint32_t& word : s.pps_dirty) word = 0;
}

void commit(avc_stream_state& st) {
    st.committed.core = st.working.core;
    copy_dirty(st.committed, st.working, st.working);
    clear_dirty(st.working);
}

void drop(avc_stream_state& st) {
    copy_dirty(st.working, st.committed, st.working);
    clear_dirty(st.working);
}

uint8_t picture_type_of(int32_t slice_type) {
    static constexpr uint8_t types[5] = {2, 3, 1, 2, 1};  // P, B, I, SP, SI
    return types[slice_type];
}

}  // namespace

void avc_reset(avc_index_state& state) {
    state.core = avc_picture_core{};
    state.core.first_picture = 1;
    for (avc_sps& sps : state.sps) avc_default_sps(sps);
    for (avc_pps& pps : state.pps) pps = avc_pps{};
    clear_dirty(state);
}

void avc_reset_stream(avc_stream_state& stream) {
    avc_reset(stream.committed);
    avc_reset(stream.working);
}

void avc_forget_pending_field(avc_stream_state& stream) {
    stream.committed.core.picture_pending = 0;
}

void avc_examine(avc_stream_state& st, index_entry& entry, uint8_t& picture_state, const uint8_t* data,
                 int32_t size, picture_span* span, int32_t commit_before) {
    picture_state = PICTURE_SEARCHING;
    if (size < 4) return;
    avc_index_state& w = st.working;
    avc_picture_core& c = w.core;
    c = st.committed.core;
    nal_bit_reader r;
    nal_reader_start(r, data, size);
    bool captured_field = false;  // a first field was captured by this call
    bool cut = false;             // the run ended inside a unit that is read
    const bool first_only = commit_before >= 0;
    int32_t unit_begin = 0;  // NAL header byte of the current unit
    int32_t au_begin = -1;   // first AUD, SEI or parameter set after the last slice read
    // Ends the examination at a picture found while only the first one is wanted.
    auto found = [&](uint8_t state) {
        int32_t begin = au_begin >= 0 ? au_begin : unit_begin;
        if (span) *span = picture_span{begin, int32_t(r.cur - data)};
        if (begin < commit_before) commit(st);
        else drop(st);
        picture_state = state;
    };

    for (;;) {
        nal_align(r);
        if (!nal_find_start_code(r, c.sps_seen || c.pps_seen || c.aud_seen)) break;
        // A unit begins with its NAL header byte: a PES packet that holds only its
        // start code does not hold any of it.
        unit_begin = int32_t(r.cur - data);
        if (r.cur >= r.end) break;
        uint8_t header = *r.cur++;
        r.zeros = 0;
        if (header & 0x80) continue;  // forbidden_zero_bit
        c.nal_unit_type = header & 31;
        c.nal_ref_idc = (header >> 5) & 3;
        if (c.nal_unit_type >= NAL_SEI && c.nal_unit_type <= NAL_AUD && au_begin < 0) au_begin = unit_begin;

        switch (c.nal_unit_type) {
            case NAL_SPS: {
                bool ok = avc_read_sps(r, w);
                if (r.end_flag) cut = true;
                else if (ok) {
                    c.sps_ever_read = 1;
                    c.sps_seen = 1;
                    picture_state = PICTURE_COLLECTING;
                }
                break;
            }
            case NAL_PPS: {
                if (!c.sps_ever_read) break;
                bool ok = avc_read_pps(r, w);
                if (r.end_flag) cut = true;
                else if (ok) {
                    c.pps_seen = 1;
                    picture_state = PICTURE_COLLECTING;
                }
                break;
            }
            case NAL_AUD:
                c.aud_seen = 1;
                c.aud_stream = 1;
                c.aud_before_slice = 1;
                picture_state = PICTURE_COLLECTING;
                break;
            case NAL_SEI:
                if (!c.sps_ever_read) break;
                avc_read_sei(r, w);
                if (r.end_flag) cut = true;
                // SEI precedes the slices of its access unit: after a slice it
                // begins the next one, whose slice may come in a later packet.
                else picture_state = PICTURE_COLLECTING;
                break;
            case NAL_SLICE:
            case NAL_PARTITION_A:
            case NAL_IDR: {
                if (!c.sps_ever_read) {
                    // No parameter set to read it with (a capture that begins inside a
                    // GOP): its access unit cannot be classified, so the bytes that a
                    // delimiter began to collect are not held on to. Held, they would
                    // grow with every picture until the first IDR and fail the build.
                    picture_state = PICTURE_SEARCHING;
                    au_begin = -1;
                    c.aud_before_slice = 0;
                    break;
                }
                avc_slice slice;
                bool ok = avc_read_slice_header(r, w, slice);
                if (r.end_flag) {
                    cut = true;
                    break;
                }
                if (!ok) break;
                const avc_sps& sps = w.sps[c.active_sps];
                // A delimiter begins an access unit whatever the slice repeats: an
                // encoder may send one IDR picture again and again (same idr_pic_id).
                bool is_new = avc_new_picture(c, sps, slice) || c.aud_before_slice;
                c.aud_before_slice = 0;
                avc_picture_order_count(c, sps, slice);
                if (!is_new) {
                    au_begin = -1;
                    break;
                }
                if (c.picture_pending) {
                    // The next picture after a first field: the entry keeps the first field.
                    c.picture_pending = 0;
                    if (first_only) return found(PICTURE_DONE);
                    commit(st);
                    picture_state = PICTURE_DONE;
                    return;
                }
                if (c.aud_stream && !c.aud_seen) {
                    // Its delimiter is not in these bytes: the picture began in an
                    // earlier PES packet, and its later slices must not pass for a
                    // new picture either.
                    commit(st);
                    au_begin = -1;
                    break;
                }
                uint16_t order = uint16_t(uint64_t(c.pic_order_cnt) & 0xFFFF);
                entry.picture_type = picture_type_of(slice.slice_type);
                entry.temporal_reference = order;
                uint8_t flags = c.sps_seen ? uint8_t(INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP)
                                           : (order == 0 ? uint8_t(INDEX_FLAG_GOP) : uint8_t(0));
                if (slice.keys.idr) flags |= INDEX_FLAG_INTRA;
                entry.picture_flags = flags;
                c.sps_seen = c.pps_seen = c.aud_seen = 0;
                if (first_only) {
                    if (slice.keys.field_pic_flag) c.picture_pending = 1;
                    return found(slice.keys.field_pic_flag ? PICTURE_AWAIT_NEXT : PICTURE_DONE);
                }
                if (!slice.keys.field_pic_flag) {
                    commit(st);
                    picture_state = PICTURE_DONE;
                    return;
                }
                // A first field: its second field may follow in the same run.
                c.picture_pending = 1;
                commit(st);
                captured_field = true;
                picture_state = PICTURE_AWAIT_NEXT;
                break;
            }
            default:
                break;
        }
        if (cut) break;
    }

    if (span && !captured_field) *span = picture_span{au_begin >= 0 ? au_begin : cut ? unit_begin : -1, -1};
    if (cut) {
        // Keep the bytes, so that the unit is read whole with the next run.
        drop(st);
        picture_state = PICTURE_COLLECTING;
        return;
    }
    if (captured_field) {
        commit(st);  // what followed the first field is not read again
        picture_state = PICTURE_AWAIT_NEXT;
        return;
    }
    drop(st);
    // A first field captured by an earlier run still waits for its second
    // field (the rest of its PES packet held none): the search stays open for
    // it, and a PES start records that field.
    if (picture_state == PICTURE_SEARCHING && st.committed.core.picture_pending) picture_state = PICTURE_AWAIT_NEXT;
}

// Which PES packet a picture's entry goes to. A picture belongs to the PES
// packet in which it begins: for MPEG-1/2 video the first byte of its picture
// start code, for H.264 the NAL header byte of the first unit of its access
// unit. That is the packet whose PTS is the picture's and where a decoder must
// start to get it whole. When the search of one PES packet is still pending at
// the next PES start, or its last bytes may hold the start of another picture,
// the bytes of both are held, the picture is looked for across the boundary,
// and the later packet's entry waits until it is known whose picture that is.
#include "index/video_entries.h"

#include <cstring>

#include "index/avc_access_unit.h"
#include "index/index_store.h"
#include "index/picture_search.h"

namespace {

// The search of the entry under construction over data; records the entry
// when the search ends.
int32_t search(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size) {
    stream_index_part& index = stream.index;
    if (picture_search(inst, stream, data, size)) return 1;
    return index.picture_state == PICTURE_DONE ? append_index_entry(inst, index, index.building) : 0;
}

// The later PES packet's entry takes over the search, over the held bytes
// from offset `from` on.
int32_t hand_over(mpgdmux_instance* inst, stream_record& stream, int32_t from) {
    stream_index_part& index = stream.index;
    index.building = index.handover.later;
    index.handover.waiting = 0;
    assembly_drop_front(index, from);
    static constexpr uint8_t nothing_new = 0;
    return search(inst, stream, &nothing_new, 0);
}

// After a look across the boundary: records the picture for the earlier
// packet when it begins in its bytes and hands the rest to the later packet.
int32_t settle(mpgdmux_instance* inst, stream_record& stream, const picture_span& span) {
    stream_index_part& index = stream.index;
    const pes_handover& handover = index.handover;
    // When the picture is the later packet's, its search reads all the held
    // bytes again: a start code that the boundary cuts is found whole, and MPEG
    // sequence and GOP headers before its picture count.
    switch (index.picture_state) {
        case PICTURE_COLLECTING:
            index.handover.pending_begin = span.begin;
            return 0;  // the picture is not known yet
        case PICTURE_DONE:
        case PICTURE_AWAIT_NEXT:
            if (span.begin >= handover.later_offset) return hand_over(inst, stream, 0);
            if (span.begin >= handover.owner_begin && span.begin < handover.owner_end &&
                append_index_entry(inst, index, index.building))
                return 1;
            if (index.picture_state == PICTURE_AWAIT_NEXT && index.avc) avc_forget_pending_field(*index.avc);
            return hand_over(inst, stream, span.end);
        default:
            return hand_over(inst, stream, 0);
    }
}

// Looks for the first picture in the held bytes and the new ones.
int32_t look_across(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size) {
    picture_span span{};
    if (first_picture_in_assembly(inst, stream, data, size, stream.index.handover.later_offset, span)) return 1;
    return settle(inst, stream, span);
}

// The PES packet ended with a first field waiting for its second one: that
// field is its picture.
int32_t end_with_first_field(mpgdmux_instance* inst, stream_index_part& index) {
    if (append_index_entry(inst, index, index.building)) return 1;
    if (index.avc) avc_forget_pending_field(*index.avc);
    return 0;
}

}  // namespace

int32_t video_pes_start(mpgdmux_instance* inst, stream_record& stream, const index_entry& started,
                        const uint8_t* body, int32_t size) {
    stream_index_part& index = stream.index;
    pes_handover& handover = index.handover;
    const int32_t tail_size = handover.tail_size;
    handover.tail_size = 0;  // from here on the last bytes of the new packet
    if (handover.waiting) {
        // A third PES start before the search settled. When the picture being
        // collected began in the first packet's bytes, the second packet held
        // only bytes of its header; otherwise (it began in the second packet,
        // or nothing has begun yet) the first packet gets no picture, and the
        // second one may still get it.
        const bool first_owns = handover.pending_begin >= handover.owner_begin &&
                                handover.pending_begin < handover.owner_end;
        if (!first_owns) {
            index.building = handover.later;
            handover.owner_begin = handover.later_offset;
            handover.owner_end = index.assembly_fill;
        }
        handover.later = started;
        handover.later_offset = index.assembly_fill;
        return look_across(inst, stream, body, size);
    }
    int32_t owner_begin = 0;  // the earlier packet's bytes that may begin its picture
    if (index.picture_state == PICTURE_AWAIT_NEXT) {
        if (end_with_first_field(inst, index)) return 1;
        owner_begin = index.assembly_fill;
    } else if (index.picture_state == PICTURE_DONE) {
        // The picture was found; a start code in the last bytes may still begin
        // the next one, which then is no picture of the new packet. Without a
        // zero byte they hold no part of a start code that the new packet ends.
        index.assembly_fill = 0;
        if (std::memchr(handover.tail, 0, size_t(tail_size)) &&
            assembly_append(inst, index, handover.tail, tail_size))
            return 1;
        owner_begin = index.assembly_fill;
    }
    if (index.assembly_fill == 0) {
        index.building = started;
        return search(inst, stream, body, size);
    }
    handover.later = started;
    handover.owner_begin = owner_begin;
    handover.owner_end = index.assembly_fill;
    handover.later_offset = index.assembly_fill;
    handover.waiting = 1;
    return look_across(inst, stream, body, size);
}

int32_t video_false_start(mpgdmux_instance* inst, stream_record& stream, const index_entry& started) {
    stream_index_part& index = stream.index;
    index.handover.waiting = 0;
    index.handover.tail_size = 0;
    if (index.picture_state == PICTURE_AWAIT_NEXT && end_with_first_field(inst, index)) return 1;
    // A kept tail cannot join a start code across it.
    if (index.picture_state == PICTURE_SEARCHING || index.picture_state == PICTURE_AWAIT_NEXT)
        index.assembly_fill = 0;
    index.building = started;
    return 0;
}

int32_t video_payload(mpgdmux_instance* inst, stream_record& stream, const uint8_t* data, int32_t size) {
    if (stream.index.handover.waiting) return look_across(inst, stream, data, size);
    return search(inst, stream, data, size);
}

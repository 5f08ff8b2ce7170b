#include "demux/pes_header.h"

#include "core/bytes.h"
#include "demux/byte_readers.h"
#include "demux/demux_warnings.h"

namespace {

// Packets of streams the parser does not select are passed over whole.
pes_header_read skip_packet(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t length) {
    int32_t r = inst->skip_bytes(inst, p, length + 2);
    if (r == 0) return {pes_outcome::not_taken, 0};
    if (r == 2) return {pes_outcome::end, 0};
    return {pes_outcome::failed, 0};
}

// When the header is cut by limit: at the end of the source the packet ended,
// otherwise (the end of a transport packet) the header is not taken.
pes_header_read header_cut(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit) {
    if (limit >= p->window_end && !source_has_more(inst, p)) {
        if (more_may_come(inst)) {
            // Stream mode: the rest of the header is still to be fed.
            p->pending_code = 0x100u | uint32_t(p->current_stream_id & 0xff);
            p->end_of_data = 1;
            return {pes_outcome::end, 0};
        }
        advance(p, window_bytes(p));
        p->end_of_data = 1;
        return {pes_outcome::end, 0};
    }
    return {pes_outcome::cut, 0};
}

}  // namespace

int32_t read_pes_fields(const uint8_t* b, int32_t n, pes_fields* f) {
    if (n < 3) return 0;
    if ((b[2] & 0xc0) != 0x80) return -1;
    if (n < 5) return 0;
    f->length = int32_t(be16(b));
    f->header_bytes = 5 + b[4];
    f->pts = -1;
    f->dts = -1;
    if (b[3] & 0x80) {
        if (b[4] < 5) return -1;
        if (n < 10) return 0;
        f->pts = pes_timestamp_27mhz(b + 5);
        if ((b[3] & 0x40) && b[4] >= 10) {
            if (n < 15) return 0;
            f->dts = pes_timestamp_27mhz(b + 10);
        }
    }
    if (f->length != 0 && f->header_bytes > f->length + 2) return -1;
    return n >= f->header_bytes ? 1 : 0;
}

pes_header_read parse_pes_header(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit) {
    const uint8_t* b = p->cur;
    if (inst->pes_only) p->packet_position = p->position - 4;
    if (limit - b < 3) return header_cut(inst, p, limit);
    int32_t length = int32_t(be16(b));
    // A length that runs past the end of the source is not an end: the bytes
    // that are there are delivered (the caller cuts the payload to the source).
    p->pes_end = p->cur + length + 2;
    if ((b[2] & 0xc0) != 0x80) return {pes_outcome::not_taken, 0};
    if (p->container_kind < SYSTEM_STREAM_TS) {
        if (!p->stream_id_table[p->current_stream_id & 0xff].selected) {
            note_unselected_stream(inst, p, p->current_stream_id, -1, p->position - 4);
            return skip_packet(inst, p, length);
        }
        // Stream mode knows a stream of bare PES packets only by its unbounded video.
        if (length == 0 && !inst->pes_only && !p->unbounded_video) return {pes_outcome::not_taken, 0};
        p->packet_end = p->cur + length + 2;
    }
    if (limit - b < 5) return header_cut(inst, p, limit);
    p->unbounded_pes = length == 0 ? 1 : 0;
    if (p->container_kind >= SYSTEM_STREAM_TS && length == 0) p->pes_end = p->packet_end;
    int32_t h = b[4];
    int32_t moved = 5;
    // The time stamp is the parser's only once the header is taken (its own,
    // or -1): a header that is cut or corrupt leaves none for a later record.
    int64_t pts = -1;
    int64_t dts = -1;
    if (b[3] & 0x80) {
        if (limit - b < 10) return header_cut(inst, p, limit);
        pts = pes_timestamp_27mhz(b + 5) + source_pts_offset(inst, p);
        h -= 5;
        if (h < 0) return {pes_outcome::not_taken, 0};
        moved += 5;
        if ((b[3] & 0x40) && h >= 5) {
            if (limit - b < 15) return header_cut(inst, p, limit);
            dts = pes_timestamp_27mhz(b + 10) + source_pts_offset(inst, p);
        }
    }
    moved += h;
    if (limit - b < moved) return header_cut(inst, p, limit);
    // A header longer than its packet is corrupt: not delivered.
    if (length != 0 && moved > length + 2) return {pes_outcome::not_taken, 0};
    p->pts = pts;
    p->dts = dts;
    advance(p, moved);
    return {pes_outcome::taken, length != 0 ? length + 2 - moved : 0};
}

pes_header_read parse_mpeg1_pes_header(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* limit) {
    const uint8_t* b = p->cur;
    if (inst->pes_only) p->packet_position = p->position - 4;
    if (limit - b < 2) return header_cut(inst, p, limit);
    int32_t length = int32_t(be16(b));
    if (length == 0) return {pes_outcome::not_taken, 0};
    p->pes_end = p->cur + length + 2;
    // Header bytes never reach beyond the packet itself.
    const uint8_t* end = b + 2 + length;
    if (end > limit) end = limit;
    int32_t i = 2;
    int32_t stuffing = 0;
    while (b + i < end && b[i] == 0xff && stuffing < 16) {
        ++i;
        ++stuffing;
    }
    if (b + i >= end) return b + 2 + length > limit ? header_cut(inst, p, limit) : pes_header_read{pes_outcome::not_taken, 0};
    uint8_t c = b[i];
    if (!((c & 0xc0) == 0x40 || (c >= 0x20 && c <= 0x3f) || c == 0x0f)) return {pes_outcome::not_taken, 0};
    if (!p->stream_id_table[p->current_stream_id & 0xff].selected) {
        note_unselected_stream(inst, p, p->current_stream_id, -1, p->position - 4);
        return skip_packet(inst, p, length);
    }
    if ((c & 0xc0) == 0x40) {
        i += 2;
        if (b + i >= end) return b + 2 + length > limit ? header_cut(inst, p, limit) : pes_header_read{pes_outcome::not_taken, 0};
        c = b[i];
    }
    int64_t pts = -1;
    int64_t dts = -1;
    if (c == 0x0f) {
        i += 1;
    } else if (c >= 0x20 && c <= 0x3f) {
        int32_t stamps = (c >= 0x30) ? 10 : 5;
        if (b + i + stamps > end) return b + 2 + length > limit ? header_cut(inst, p, limit) : pes_header_read{pes_outcome::not_taken, 0};
        pts = pes_timestamp_27mhz(b + i);
        if (stamps == 10) dts = pes_timestamp_27mhz(b + i + 5);
        i += stamps;
    } else {
        p->error = 1;
        return {pes_outcome::failed, 0};
    }
    p->pts = pts;
    p->dts = dts;
    advance(p, i);
    return {pes_outcome::taken, length + 2 - i};
}

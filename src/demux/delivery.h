// Packet delivery: moving payload from a parser's window to the output
// bufstream of its stream, by copy (put_bytes, then an AUX_PACKET_INFO record)
// or by pull (the consumer asks for records that point into the window).
#pragma once
#include <climits>
#include <cstdint>

#include <cstddef>
#include <cstring>
#include <utility>

#include "core/instance.h"
#include "core/resources.h"
#include "demux/byte_readers.h"

// What a delivery did. The first three have the values of the demux
// routines' results (routine_result).
enum class delivery : int32_t {
    made = 0,         // a record made or handed out, or the payload passed over
    failed = 1,       // the parser's error is set and the failure reported
    end_of_data = 2,  // the source ended first
    nothing = 3,      // no record and nothing wrong (an empty payload): the routine goes on to the next packet
};

// A delivery's result as the demux routine's: 0, 1 or 2. Only a delivery
// that can make nothing (send_unbounded) needs its caller to look first.
constexpr int32_t routine_result(delivery d) { return int32_t(d); }

// A host's put_bytes took fewer than the n bytes offered: the parser fails
// (its error flag set, the failure reported): a failed delivery.
// Kept in line: as a call it made the packet step's code slower.
[[gnu::always_inline]] inline delivery copy_refused(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t n) {
    p->error = 1;
    report_error(inst, "Unable to copy %d bytes to stream bufstream", n);
    return delivery::failed;
}

// Which part of a packet's payload a delivery sends: the first record of the
// packet (its time stamp, header bytes and flags go with it), or the rest.
enum class packet_part : uint8_t { rest, start };

delivery send_downstream(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                         packet_part part, packet_info* out);
delivery send_nav_data(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                       const uint8_t* bytes, int32_t count, packet_info* out);
delivery send_unbounded(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t program, int32_t stream,
                        packet_part part, packet_info* out);

// The aux_message slot of pull-delivery outputs.
extern "C" int32_t pull_packet(bufstream* bs, int32_t offset, int32_t id, void* record, int32_t size);

// Streams whose first record of a packet takes bytes off the payload's front
// (an audio header, the DVD substream's frame header): their packet starts go
// the general way.
inline bool takes_header_bytes(const stream_record& s) {
    int32_t kind = s.info.stream_kind;
    if (kind == STREAM_KIND_AES3 || kind == STREAM_KIND_HDMV_LPCM) return true;
    return s.info.substream_id != 0 &&
           (kind == STREAM_KIND_AC3 || kind == STREAM_KIND_DTS || kind == STREAM_KIND_SDDS ||
            kind == STREAM_KIND_DVD_LPCM || kind == STREAM_KIND_SUBPICTURE);
}

// Zeroes a record with plain stores, one statement per 32-bit word: a memset
// of 78 bytes (or a loop the compiler turns into one: rep stos on 32-bit x86)
// costs more than filling the record's fields, once per packet.
template <size_t... I>
inline void clear_words(uint8_t* b, std::index_sequence<I...>) {
    const uint32_t zero = 0;
    (std::memcpy(b + 4 * I, &zero, 4), ...);
}

inline void clear_record(packet_info* r) {
    uint8_t* b = reinterpret_cast<uint8_t*>(r);
    constexpr size_t words = sizeof(packet_info) / 4;
    clear_words(b, std::make_index_sequence<words>{});
    if constexpr (sizeof(packet_info) % 4 >= 2) {
        const uint16_t zero = 0;
        std::memcpy(b + 4 * words, &zero, 2);
    }
    if constexpr (sizeof(packet_info) % 2 == 1) b[sizeof(packet_info) - 1] = 0;
}

// The 33-bit time stamps' period, in 27 MHz units.
inline constexpr int64_t TIME_STAMP_PERIOD_27MHZ = (int64_t(1) << 33) * 300;

// For hosts that asked for PES starts (PARSER_PES_STARTS): the first record of
// a PES packet says so, with how far its header's DTS lies before the PTS.
// Other hosts get the record as ever.
inline void mark_pes_start(const mpgdmux_parser* p, packet_part part, packet_info* r) {
    if (part != packet_part::start || !(p->settings.flags & PARSER_PES_STARTS)) return;
    r->flags |= PACKET_PES_START;
    if (r->pts < 0 || p->dts < 0) return;
    int64_t ahead = r->pts - p->dts;
    if (ahead < 0) ahead += TIME_STAMP_PERIOD_27MHZ;  // the PTS wrapped, its DTS not yet
    if (ahead < 0 || ahead > INT32_MAX) return;
    r->flags |= PACKET_DTS;
    r->pts_minus_dts = int32_t(ahead);
}

// The delivery most packets make: copy delivery of a payload that lies whole
// in the window and takes no header bytes off its front. One put_bytes and one
// record, as send_downstream makes them, without its general path.
inline delivery send_in_window(mpgdmux_instance* inst, mpgdmux_parser* p, stream_record& s, const route_entry& route,
                              packet_part part) {
    p->continue_route = route_entry{1, route.program, route.stream, 0};
    bufstream* bs = s.out_bufstream;
    int32_t n = p->remaining;
    packet_info r;
    clear_record(&r);
    r.packet_position = p->packet_position;
    r.pts = p->pts;
    r.payload_position = p->position;
    r.flags = p->record_flags;
    mark_pes_start(p, part, &r);
    if (bs->put_bytes(bs, p->cur, n) != n) return copy_refused(inst, p, n);
    advance(p, n);
    p->remaining = 0;
    r.size = n;
    return bs->aux_message(bs, 0, AUX_PACKET_INFO, &r, int32_t(sizeof r)) != 0 ? delivery::failed : delivery::made;
}

// The same in pull delivery: the consumer's record points at the payload in
// the window, which the next pull consumes.
inline delivery hand_out_in_window(mpgdmux_parser* p, const route_entry& route, packet_part part, packet_info* out) {
    p->continue_route = route_entry{1, route.program, route.stream, 0};
    int32_t n = p->remaining;
    clear_record(out);
    out->packet_position = p->packet_position;
    out->pts = p->pts;
    out->payload_position = p->position;
    out->flags = p->record_flags;
    mark_pes_start(p, part, out);
    out->data = p->cur;
    out->size = n;
    p->handed_out = n;
    p->record_ready = 1;
    p->remaining = 0;
    return delivery::made;
}

// send_downstream for the stream a route entry names.
inline delivery send_routed(mpgdmux_instance* inst, mpgdmux_parser* p, const route_entry& route,
                            packet_part part, packet_info* out) {
    stream_record& s = stream_at(inst, route.program, route.stream);
    if (s.out_bufstream && p->remaining > 0 && !p->error && p->remaining <= window_bytes(p) &&
        (part != packet_part::start || !takes_header_bytes(s))) {
        if (s.copy_limit != 0 || inst->streaming_mode) return send_in_window(inst, p, s, route, part);
        if (out) return hand_out_in_window(p, route, part, out);
    }
    return send_downstream(inst, p, route.program, route.stream, part, out);
}

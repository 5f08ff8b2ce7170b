#include "demux/demux_ps.h"

#include "core/bytes.h"
#include "core/dvd_layout.h"
#include "core/resources.h"
#include "core/start_codes.h"
#include "demux/byte_readers.h"
#include "demux/delivery.h"
#include "demux/demux_warnings.h"
#include "demux/header_guard.h"
#include "demux/pes_header.h"
#include "demux/start_code.h"

namespace {

constexpr int32_t DSI_VOBU_SML_CAT = 32;
constexpr int32_t DSI_NV_PCK_LBN = 4;
constexpr int32_t DSI_ILVU_EA = 34;

// Result of one start code's handling: go on searching, or return r.
constexpr int32_t GO_ON = -1;

int32_t finish(const mpgdmux_parser* p) {
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    return 0;
}

// Bytes after the start code that a pack header may take (MPEG-2: SCR, mux
// rate, stuffing length and up to 7 stuffing bytes; MPEG-1: SCR and mux rate).
constexpr int32_t PACK_HEADER_MPEG2 = 17;
constexpr int32_t PACK_HEADER_MPEG1 = 8;
constexpr int32_t LENGTH_FIELD = 2;

// Skips an L-prefixed packet (system header, padding, unselected packet).
int32_t skip_length_packet(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t code) {
    if (wait_for_header(inst, p, LENGTH_FIELD, code)) return 2;
    int32_t length = int32_t(next_u16_fast(inst, p));
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    int32_t r = skip_bytes_fast(inst, p, length);
    return r != 0 ? r : GO_ON;
}

bool dvd_substreams(const mpgdmux_instance* inst) { return inst->dvd_substreams || inst->dvd_title_set; }

// A PES header not taken as the routine's result: the end, a failure, or
// search on.
int32_t not_taken(pes_outcome outcome) {
    if (outcome == pes_outcome::end) return 2;
    return outcome == pes_outcome::failed ? 1 : GO_ON;
}

// A delivery's result as the routine's: an empty payload searches on.
int32_t delivered(delivery r) { return r == delivery::nothing ? GO_ON : routine_result(r); }

// Starts delivery of a packet with payload length r of the routed stream.
// Every delivered packet passes here: kept in line with its callers.
[[gnu::always_inline]] inline int32_t start_packet(mpgdmux_instance* inst, mpgdmux_parser* p, const route_entry& route,
                                                   int32_t r, packet_info* out) {
    const int32_t announced = r;
    r = clamp_to_source(inst, p, r);
    if (r < announced) [[unlikely]]
        warn_ps_pes_cut(inst, p, p->current_stream_id, p->packet_position);
    if (r <= 0) return GO_ON;
    p->pes_payload_length = r;
    p->remaining = r;
    return delivered(send_routed(inst, p, route, packet_part::start, out));
}

// Navigation packet of a DVD source: presentation control or search information.
int32_t navigation_packet(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t length, packet_info* out) {
    uint32_t s = next_byte_fast(inst, p);
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    const mpgdmux_parser_settings& settings = p->settings;
    if (s == 0 && length == NAV_PCI_PACKET_LENGTH) {
        read_bytes_fast(inst, p, p->dvd.nav_buffer, NAV_PCI_BYTES);
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        delivery r = delivery::made;
        const route_entry& route = p->substream_table[0];
        if (route.selected)
            r = send_nav_data(inst, p, route.program, route.stream, p->dvd.nav_buffer, NAV_PCI_BYTES, out);
        if (settings.pci_callback) settings.pci_callback(settings.user_data, p->dvd.nav_buffer, NAV_PCI_BYTES);
        if (r != delivery::made) return routine_result(r);
        // A pull record is handed to the consumer before the next packet can overwrite it.
        if (out && p->record_ready) return 0;
        return GO_ON;
    }
    if (s == 1 && length == NAV_DSI_PACKET_LENGTH) {
        uint8_t* dsi = p->dvd.nav_buffer + NAV_PCI_BYTES;
        p->dvd.reading_dsi = 1;
        read_bytes_fast(inst, p, dsi, NAV_DSI_BYTES);
        p->dvd.reading_dsi = 0;
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        if ((dsi[DSI_VOBU_SML_CAT] & 0x60) == 0x60) {
            int64_t lbn = int32_t(be32(dsi + DSI_NV_PCK_LBN));
            int64_t ilvu_ea = int32_t(be32(dsi + DSI_ILVU_EA));
            p->dvd.ilvu_end = (lbn + ilvu_ea) * DVD_SECTOR_BYTES - 1;
        }
        delivery r = delivery::made;
        const route_entry& route = p->substream_table[1];
        if (route.selected) r = send_nav_data(inst, p, route.program, route.stream, dsi, NAV_DSI_BYTES, out);
        if (settings.dsi_callback) settings.dsi_callback(settings.user_data, dsi, NAV_DSI_BYTES);
        if (r != delivery::made) return routine_result(r);
        if (out && p->record_ready) return 0;
        return GO_ON;
    }
    return GO_ON;  // the rest of the packet is passed by the start code search
}

// Packets without a PES header extension: payload follows the length field.
int32_t plain_packet(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t code, packet_info* out) {
    if (wait_for_header(inst, p, LENGTH_FIELD, code)) return 2;
    p->current_stream_id = int32_t(code & 0xff);
    int32_t length = int32_t(next_u16_fast(inst, p));
    if (p->error) return 1;
    if (p->end_of_data) return 2;
    if (code == PRIVATE_STREAM_2 && dvd_substreams(inst) && p->container_kind == SYSTEM_STREAM_PS)
        return navigation_packet(inst, p, length, out);
    const route_entry& route = p->stream_id_table[p->current_stream_id];
    if (route.selected) {
        int32_t n = clamp_to_source(inst, p, length);
        if (n <= 0) return GO_ON;
        p->pes_payload_length = n;
        p->remaining = n;
        return delivered(send_routed(inst, p, route, packet_part::start, out));
    }
    int32_t r = skip_bytes_fast(inst, p, length);
    return r != 0 ? r : GO_ON;
}

int32_t pes_packet(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t code, packet_info* out) {
    p->current_stream_id = int32_t(code & 0xff);
    const int64_t start = p->position - 4;  // the start code has been read
    int32_t g = header_guard(inst, p, PES_HEADER_ROOM, code);
    if (g != GUARD_GO_ON) return g;
    const pes_header_read header = parse_pes_header(inst, p, p->window_end);
    if (header.outcome != pes_outcome::taken) return not_taken(header.outcome);
    int32_t r = header.payload;
    // Only a packet without an announced length runs to the next marker; a
    // packet with a length is delivered by it, even in a stream whose video
    // packets are unbounded.
    bool unbounded = r == 0 && p->unbounded_video && p->unbounded_pes;
    if (r == 0 && !unbounded) return GO_ON;
    if (p->current_stream_id == 0xbd && dvd_substreams(inst)) {
        uint32_t s = next_byte_fast(inst, p);
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        r -= 1;
        const route_entry& route = p->substream_table[s & 0xff];
        if (route.selected) return start_packet(inst, p, route, r, out);
        note_unselected_stream(inst, p, 0xbd, int32_t(s & 0xff), start);
        p->pts = -1;  // another substream's time stamp
        int32_t k = skip_bytes_fast(inst, p, r > 0 ? r : 0);
        return k != 0 ? k : GO_ON;
    }
    const route_entry& route = p->stream_id_table[p->current_stream_id];
    if (unbounded) {
        p->unbounded_complete = 0;
        return delivered(send_unbounded(inst, p, route.program, route.stream, packet_part::start, out));
    }
    return start_packet(inst, p, route, r, out);
}

int32_t mpeg1_packet(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t code, packet_info* out) {
    p->current_stream_id = int32_t(code & 0xff);
    int32_t g = header_guard(inst, p, GUARD_MPEG1, code);
    if (g != GUARD_GO_ON) return g;
    const pes_header_read header = parse_mpeg1_pes_header(inst, p, p->window_end);
    if (header.outcome != pes_outcome::taken) return not_taken(header.outcome);
    if (header.payload == 0) return GO_ON;
    return start_packet(inst, p, p->stream_id_table[p->current_stream_id], header.payload, out);
}

int32_t mpeg1_code(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t code, packet_info* out) {
    if (code == PACK_START) {
        if (wait_for_header(inst, p, PACK_HEADER_MPEG1, code)) return 2;
        uint32_t w = next_u32_fast(inst, p);
        if ((w & 0xf1000100u) == 0x21000100u) {
            p->packet_position = p->position - 8;
            next_u32_fast(inst, p);
        }
        return GO_ON;
    }
    if (code == SYSTEM_HEADER || code == PADDING_STREAM) return skip_length_packet(inst, p, code);
    if (code == PRIVATE_STREAM_2) {
        if (wait_for_header(inst, p, LENGTH_FIELD, code)) return 2;
        p->current_stream_id = 0xbf;
        int32_t length = int32_t(next_u16_fast(inst, p));
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        const route_entry& route = p->stream_id_table[0xbf];
        if (route.selected) {
            int32_t n = clamp_to_source(inst, p, length);
            if (n <= 0) return GO_ON;
            p->remaining = n;
            return delivered(send_routed(inst, p, route, packet_part::start, out));
        }
        int32_t r = skip_bytes_fast(inst, p, length);
        return r != 0 ? r : GO_ON;
    }
    if (code < PACK_START) return GO_ON;
    return mpeg1_packet(inst, p, code, out);
}

int32_t program_stream_code(mpgdmux_instance* inst, mpgdmux_parser* p, uint32_t code, packet_info* out) {
    uint32_t id = code & 0xff;
    if (code == PACK_START) {
        if (wait_for_header(inst, p, PACK_HEADER_MPEG2, code)) return 2;
        if (bytes_in_place(p, PACK_HEADER_MPEG2)) {
            // In the window: the reads below, without a test per field.
            const uint8_t* c = p->cur;
            if ((be32(c) & 0xc4000400u) == 0x44000400u) {
                p->packet_position = p->position - 4;
                advance(p, 10 + (c[9] & 7));
            } else {
                advance(p, 4);
            }
            return GO_ON;
        }
        uint32_t w = next_u32_fast(inst, p);
        if ((w & 0xc4000400u) == 0x44000400u) {
            p->packet_position = p->position - 8;
            next_u32_fast(inst, p);
            next_byte_fast(inst, p);
            uint32_t s = next_byte_fast(inst, p);
            for (uint32_t i = 0; i < (s & 7); ++i) next_byte_fast(inst, p);
        }
        return GO_ON;
    }
    if (code == SYSTEM_HEADER || code == PADDING_STREAM) return skip_length_packet(inst, p, code);
    if (pes_without_header_extension(id)) return plain_packet(inst, p, code, out);
    if (code < PACK_START) return GO_ON;
    return pes_packet(inst, p, code, out);
}

using code_handler = int32_t (*)(mpgdmux_instance*, mpgdmux_parser*, uint32_t, packet_info*);

int32_t search_loop(mpgdmux_instance* inst, mpgdmux_parser* p, code_handler handle, packet_info* out) {
    while (!p->error) {
        if (p->end_of_data) break;
        uint32_t code = 0;
        // After a packet the next code usually starts at cur: taken in place
        // where the search would find it at once.
        if (p->pending_code == 0 && p->stop_position == 0 && bytes_in_place(p, 4) && p->cur[0] == 0 &&
            p->cur[1] == 0 && p->cur[2] == 1) {
            code = be32(p->cur);
            advance(p, 4);
        } else if (int32_t s = next_start_code(inst, p, &code)) {
            return s;
        }
        int32_t r = handle(inst, p, code, out);
        if (r != GO_ON) return r;
        // Nothing was delivered: a time stamp read on the way (a packet that
        // was empty or cut to nothing) is no later record's.
        p->pts = -1;
    }
    return finish(p);
}

}  // namespace

int32_t demux_mpeg1(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    p->pts = -1;
    if (p->remaining != 0) {
        const delivery r = send_routed(inst, p, p->continue_route, packet_part::rest, out);
        if (r != delivery::nothing) return routine_result(r);
    }
    if (p->error) return 1;
    return search_loop(inst, p, mpeg1_code, out);
}

int32_t demux_program_stream(mpgdmux_instance* inst, mpgdmux_parser* p, packet_info* out) {
    p->pts = -1;
    const route_entry& route = p->stream_id_table[p->current_stream_id & 0xff];
    if (p->unbounded_video && !p->unbounded_complete) {
        const delivery r = send_unbounded(inst, p, route.program, route.stream, packet_part::rest, out);
        if (r != delivery::nothing) return routine_result(r);
    }
    if (p->remaining != 0) {
        // A DVD substream packet continues on its substream's route.
        const delivery r = send_routed(inst, p, p->continue_route, packet_part::rest, out);
        if (r != delivery::nothing) return routine_result(r);
    }
    // No packet of unannounced length is in progress until one starts.
    p->unbounded_complete = 1;
    if (p->error) return 1;
    return search_loop(inst, p, program_stream_code, out);
}

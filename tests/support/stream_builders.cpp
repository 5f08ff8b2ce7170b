/*
 * Builds MPEG byte streams from the inside out: helpers append big-endian fields to a byte vector,
 * and packet builders wrap the payloads that other builders return. PES packets go through
 * ts_packets and sections through section_packets or section_at_packet_end; both routes end in
 * ts_packet, which fixes the size at 188 bytes. Length fields are taken from a finished body or
 * patched in afterwards. No function keeps state between calls, so a running continuity counter
 * belongs to the caller. Callers also keep values within the width of their fields.
 */
#include "support/stream_builders.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Works from the most significant bit down and returns the register without a final inversion, as
// PSI sections need. Running it over a section with its CRC appended gives 0.
uint32_t crc32_mpeg(const bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// Writes the low 16 bits, high byte first; the casts drop anything above them.
void put16(bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

}  // namespace

void append(bytes& to, const bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) append(out, p);
    return out;
}

bytes repeat(const bytes& unit, int count) {
    bytes out;
    for (int i = 0; i < count; ++i) append(out, unit);
    return out;
}

bytes filled(size_t n, uint8_t value) { return bytes(n, value); }

// Values stay between 0x10 and 0xEF, so 00, 01 and FF cannot occur. Seed 0 gives 10, 17, 1E and so
// on, and the pattern repeats after 32 bytes.
bytes filler(size_t n, uint8_t seed) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(0x10 + ((i * 7 + seed) % 0xe0));
    return b;
}

bytes ts_packet(uint16_t pid, const bytes& payload, const ts_options& o) {
    bytes p;
    p.push_back(0x47);
    p.push_back(uint8_t((o.unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F)));
    p.push_back(uint8_t(pid));
    // 188 bytes less the 4-byte packet header.
    int room = 184;
    int adaptation = o.adaptation_bytes;
    // An explicit adaptation_bytes takes precedence over stuffing. Otherwise the field fills the
    // gap exactly: a 100-byte payload gets an 84-byte field.
    if (adaptation < 0 && o.stuff_with_adaptation && int(payload.size()) < room) adaptation = room - int(payload.size());
    bool has_adaptation = adaptation > 0;
    // An empty payload without an adaptation field still counts as payload, and the packet is then
    // all 0xFF after its header.
    bool has_payload = !o.no_payload && (!payload.empty() || !has_adaptation);
    uint8_t control = uint8_t((has_adaptation ? 2 : 0) | (has_payload ? 1 : 0));
    p.push_back(uint8_t((o.scrambling << 6) | (control << 4) | (o.counter & 15)));
    if (has_adaptation) {
        // The length byte does not count itself. An 84-byte field writes 83, then one flags byte
        // and 82 stuffing bytes; a 1-byte field is just a length of 0.
        p.push_back(uint8_t(adaptation - 1));
        if (adaptation > 1) {
            p.push_back(0x00);  // flags
            for (int i = 2; i < adaptation; ++i) p.push_back(0xFF);
        }
        room -= adaptation;
    }
    // Also catches an adaptation field larger than 184 bytes, since room is then negative.
    if (int(payload.size()) > room) throw std::runtime_error("ts_packet: payload too large");
    append(p, payload);
    while (p.size() < 188) p.push_back(0xFF);
    return p;
}

// The counter advances once per packet and wraps after 15, so passing the same variable again
// continues the sequence on that PID. A 400-byte PES packet becomes payloads of 184, 184 and 32
// bytes, the last behind a 152-byte adaptation field. An empty one yields nothing and leaves the
// counter alone.
bytes ts_packets(uint16_t pid, const bytes& pes_packet, int& counter) {
    bytes out;
    for (size_t at = 0; at < pes_packet.size(); at += 184) {
        size_t n = std::min<size_t>(184, pes_packet.size() - at);
        bytes part(pes_packet.begin() + long(at), pes_packet.begin() + long(at + n));
        ts_options o;
        o.unit_start = at == 0;
        o.counter = uint8_t(counter);
        o.stuff_with_adaptation = true;
        append(out, ts_packet(pid, part, o));
        counter = (counter + 1) & 15;
    }
    return out;
}

// Turns 188-byte packets into 192-byte units and drops an incomplete packet at the end. The time
// code grows by 188 * 7 = 1316 per packet, and the mask keeps the top two bits of its four bytes
// clear.
bytes with_time_codes(const bytes& packets) {
    bytes out;
    for (size_t i = 0; i + 188 <= packets.size(); i += 188) {
        uint32_t tc = uint32_t(i * 7);
        put32(out, tc & 0x3FFFFFFF);
        out.insert(out.end(), packets.begin() + long(i), packets.begin() + long(i + 188));
    }
    return out;
}

bytes psi_section(uint8_t table_id, uint16_t extension, uint8_t section_number, uint8_t last_section_number,
                  const bytes& body) {
    bytes s;
    s.push_back(table_id);
    // Counts what follows the length field: 5 header bytes, the body and the 4-byte CRC. A PAT
    // with one entry has a 4-byte body, so the length is 13 and the field reads B0 0D.
    uint32_t length = uint32_t(5 + body.size() + 4);
    put16(s, 0xB000 | length);
    put16(s, extension);
    s.push_back(0xC1);  // version 0, current_next_indicator 1
    s.push_back(section_number);
    s.push_back(last_section_number);
    append(s, body);
    // Must come last, because the CRC covers everything from table_id to the end of the body.
    put32(s, crc32_mpeg(s));
    return s;
}

// The transport stream id is fixed at 1. The PID takes 13 bits below three reserved ones, so PID
// 0x100 is written as E1 00.
bytes pat_section(const std::vector<pat_entry>& entries, uint8_t section_number, uint8_t last) {
    bytes body;
    for (const pat_entry& e : entries) {
        put16(body, e.program_number);
        put16(body, 0xE000 | e.pid);
    }
    return psi_section(0x00, 1, section_number, last, body);
}

// The program number travels as the table_id_extension. Both descriptor lengths sit below four
// reserved bits and count only the descriptor bytes that follow them.
bytes pmt_section(uint16_t program_number, uint16_t pcr_pid, const bytes& program_info,
                  const std::vector<pmt_stream>& streams, uint8_t section_number, uint8_t last) {
    bytes body;
    put16(body, 0xE000 | pcr_pid);
    put16(body, 0xF000 | uint32_t(program_info.size()));
    append(body, program_info);
    for (const pmt_stream& s : streams) {
        body.push_back(s.stream_type);
        put16(body, 0xE000 | s.pid);
        put16(body, 0xF000 | uint32_t(s.es_info.size()));
        append(body, s.es_info);
    }
    return psi_section(0x02, program_number, section_number, last, body);
}

// A 300-byte section with pointer 0 puts 183 bytes behind the pointer_field and 117 in a second
// packet. Pointer may be at most 183, which leaves no room for section bytes in the first packet.
// Each call numbers its packets from 0 again, and ts_packet pads the last one with 0xFF.
bytes section_packets(uint16_t pid, const bytes& section, uint8_t pointer) {
    bytes out;
    bytes first;
    first.push_back(pointer);
    for (int i = 0; i < pointer; ++i) first.push_back(0xAA);
    size_t at = 0;
    size_t take = std::min(section.size(), size_t(184) - first.size());
    first.insert(first.end(), section.begin(), section.begin() + long(take));
    at = take;
    ts_options o;
    o.unit_start = true;
    append(out, ts_packet(pid, first, o));
    uint8_t counter = 1;
    while (at < section.size()) {
        size_t n = std::min(section.size() - at, size_t(184));
        ts_options c;
        c.counter = counter++;
        append(out, ts_packet(pid, bytes(section.begin() + long(at), section.begin() + long(at + n)), c));
        at += n;
    }
    return out;
}

bytes section_at_packet_end(uint16_t pid, const bytes& section) {
    // One pointer byte, the stuffing and the section add up to 184, so the section may have at
    // most 183 bytes. A 16-byte section gets pointer 167.
    size_t pointer = 183 - section.size();
    bytes payload;
    payload.push_back(uint8_t(pointer));
    for (size_t i = 0; i < pointer; ++i) payload.push_back(0xFF);
    append(payload, section);
    ts_options o;
    o.unit_start = true;
    return ts_packet(pid, payload, o);
}

// Splits the 33 bits into 3, 15 and 15, each group followed by a marker bit of 1. With prefix
// 0x20, stamp 90000 becomes 21 00 05 BF 21.
void put_pts(bytes& b, uint8_t prefix, int64_t stamp) {
    b.push_back(uint8_t(prefix | ((stamp >> 29) & 0x0e) | 1));
    b.push_back(uint8_t(stamp >> 22));
    b.push_back(uint8_t(((stamp >> 14) & 0xfe) | 1));
    b.push_back(uint8_t(stamp >> 7));
    b.push_back(uint8_t(((stamp << 1) & 0xfe) | 1));
}

namespace {

// Bytes 4 and 5 start as a zero length, which is what an unbounded packet keeps.
bytes pes_of(uint8_t stream_id, const bytes& payload, const pes_options& o, bool unbounded) {
    bytes p = {0x00, 0x00, 0x01, stream_id, 0x00, 0x00};
    bytes stamps;
    // A DTS without a PTS is ignored here and in the flags below.
    if (o.pts >= 0 && o.dts >= 0) {
        put_pts(stamps, 0x30, o.pts);
        put_pts(stamps, 0x10, o.dts);
    } else if (o.pts >= 0) {
        put_pts(stamps, 0x20, o.pts);
    }
    if (o.mpeg1) {
        p.insert(p.end(), size_t(o.stuffing), 0xFF);
        // An MPEG-1 header without stamps closes with 0x0F, which tells a reader that payload
        // comes next.
        if (stamps.empty()) p.push_back(0x0F);
        append(p, stamps);
    } else {
        p.push_back(uint8_t(0x80 | (o.scrambling << 4)));
        p.push_back(o.dts >= 0 && o.pts >= 0 ? 0xC0 : o.pts >= 0 ? 0x80 : 0x00);
        // Stamps take 0, 5 or 10 bytes; together with the stuffing they must fit in one byte.
        p.push_back(uint8_t(stamps.size() + size_t(o.stuffing)));
        append(p, stamps);
        p.insert(p.end(), size_t(o.stuffing), 0xFF);
    }
    append(p, payload);
    if (!unbounded) {
        // The length leaves out the six bytes up to and including itself. An MPEG-2 packet with a
        // PTS and 100 payload bytes has 3 + 5 + 100 = 108, written 00 6C. Above 65535 the high
        // bits would be lost.
        p[4] = uint8_t((p.size() - 6) >> 8);
        p[5] = uint8_t(p.size() - 6);
    }
    return p;
}

}  // namespace

bytes pes(uint8_t stream_id, const bytes& payload, const pes_options& o) { return pes_of(stream_id, payload, o, false); }

bytes pes_unbounded(uint8_t stream_id, const bytes& payload, const pes_options& o) {
    return pes_of(stream_id, payload, o, true);
}

// Only the low three bits of stuffing count, so the header is 14 to 21 bytes long.
bytes pack_header_mpeg2(uint8_t stuffing) {
    // '01' SCR(all marker bits set) mux_rate markers, stuffing length.
    bytes p = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3,
               uint8_t(0xF8 | (stuffing & 7))};
    for (int i = 0; i < (stuffing & 7); ++i) p.push_back(0xFF);
    return p;
}

bytes pack_header_mpeg1() { return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}; }

bytes system_header() {
    bytes p = {0x00, 0x00, 0x01, 0xBB};
    bytes body = {0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
    put16(p, uint32_t(body.size()));
    append(p, body);
    return p;
}

// The argument excludes the six bytes before the padding: 100 gives a 106-byte packet.
bytes padding_packet(int payload_bytes) {
    bytes p = {0x00, 0x00, 0x01, 0xBE};
    put16(p, uint32_t(payload_bytes));
    append(p, filled(size_t(payload_bytes), 0xFF));
    return p;
}

// The four header bytes belong to the PES payload, so they count in the packet length. The packet
// carries no time stamps.
bytes dvd_substream_pes(uint8_t substream, uint8_t frames, uint16_t pointer, const bytes& data) {
    bytes payload = {substream, frames, uint8_t(pointer >> 8), uint8_t(pointer)};
    append(payload, data);
    return pes(0xBD, payload);
}

bytes nav_packets() {
    bytes pci = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};  // length 980, substream 0
    // The substream byte is already in place, so 979 zeros complete the 980. The whole packets are
    // 986 and 1024 bytes long.
    append(pci, filled(979, 0x00));
    bytes dsi = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};  // length 1018, substream 1
    append(dsi, filled(1017, 0x00));
    return concat({pci, dsi});
}

bytes program_stream_map(const std::vector<psm_entry>& entries, const bytes& program_info) {
    bytes body;
    body.push_back(0x80);  // current_next_indicator, version 0
    body.push_back(0x01);  // marker
    put16(body, uint32_t(program_info.size()));
    append(body, program_info);
    // Collected separately because its byte length has to be written ahead of it.
    bytes map;
    for (const psm_entry& e : entries) {
        map.push_back(e.stream_type);
        map.push_back(e.elementary_stream_id);
        put16(map, uint32_t(e.es_info.size()));
        append(map, e.es_info);
    }
    put16(body, uint32_t(map.size()));
    append(body, map);
    // These four bytes are part of the packet length; an empty map has a body of 2 + 2 + 2 + 4 =
    // 10 bytes.
    put32(body, 0);  // CRC_32, not checked by readers of the map
    bytes p = {0x00, 0x00, 0x01, 0xBC};
    put16(p, uint32_t(body.size()));
    append(p, body);
    return p;
}

bytes pva_packet(uint8_t stream_number, const bytes& payload, const pva_options& o) {
    bytes p = {'A', 'V', stream_number, o.counter, 0x55, o.flags};
    bytes body;
    // The stamp counts as part of the body, so a 10-byte payload with a stamp gives length 14.
    // Only its low 32 bits are kept.
    if (o.stamp >= 0) {
        p[5] |= 0x10;
        put32(body, uint32_t(o.stamp));
    }
    append(body, payload);
    put16(p, uint32_t(body.size()));
    append(p, body);
    return p;
}

// The header needs a valid layer and a sampling index below 3, as both index the tables directly.
// FFFB9000 is layer III at 128 kbit/s and 44.1 kHz: 144 * 128000 / 44100 rounds down to 417 bytes.
int mpeg_audio_frame_length(uint32_t h) {
    static const int rates[2][3][16] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    };
    static const int freqs[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    int id = (h >> 19) & 1;
    int layer = 4 - int((h >> 17) & 3);
    int rate = rates[id][layer - 1][(h >> 12) & 15] * 1000;
    int f = freqs[id][(h >> 10) & 3];
    int pad = (h >> 9) & 1;
    if (layer == 1) return (12 * rate / f + pad) * 4;
    // A frame holds 1152 samples, or 576 for layer III at the low sampling rates; divided by 8
    // that is 144 or 72.
    int samples_per_8 = (layer == 3 && id == 0) ? 72 : 144;
    return samples_per_8 * rate / f + pad;
}

bytes mpeg_audio_frame(uint32_t header) {
    bytes f;
    put32(f, header);
    f.resize(size_t(mpeg_audio_frame_length(header)), 0x55);
    return f;
}

// Length must be from 7 to 8191, since the header is written in place and the 13-bit length is
// spread over bytes 3 to 5. A length of 371 gives 80 2E 7F.
bytes adts_frame(int length, bool protect, uint8_t sampling_index, bool mpeg2_id) {
    bytes f(size_t(length), 0x21);
    f[0] = 0xFF;
    f[1] = uint8_t(0xF0 | (mpeg2_id ? 0x08 : 0) | (protect ? 0 : 1));
    f[2] = uint8_t(0x40 | (sampling_index << 2) | 0);  // AAC LC
    f[3] = uint8_t(0x80 | ((length >> 11) & 3));        // 2 channels
    f[4] = uint8_t(length >> 3);
    f[5] = uint8_t(((length & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

bytes ac3_frame(uint8_t fscod, uint8_t frmsizecod) {
    static const int words48[19] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320,
                                    384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
    // Codes come in pairs of equal size, up to 37. Code 20 means 384 words or 768 bytes at 48 kHz,
    // and half as much again, 1152 bytes, at 32 kHz.
    int words = words48[frmsizecod / 2];
    if (fscod == 2) words = words * 3 / 2;
    if (fscod == 1) throw std::runtime_error("ac3_frame: 44.1 kHz not built");
    bytes f(size_t(words * 2), 0x00);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[2] = 0x12;
    f[3] = 0x34;
    f[4] = uint8_t((fscod << 6) | frmsizecod);
    f[5] = 0x40;  // bsid 8
    return f;
}

// A last odd byte stays where it is, and swapping twice restores the input.
bytes byte_swapped(const bytes& words) {
    bytes out = words;
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
}

bytes mpeg_video_sequence(bool mpeg2) {
    // 160x120, aspect 1, 25 fps, bit_rate_value 0x3A98, marker, vbv 20, constrained 0.
    bytes s = {0x00, 0x00, 0x01, 0xB3, 0x0A, 0x00, 0x78, 0x13, 0x0E, 0xA6, 0x20, 0xA0};
    // The sequence extension is the only difference between the two variants.
    if (mpeg2) append(s, {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    append(s, {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40});   // GOP
    append(s, {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8});   // picture, I
    append(s, filled(64, 0x11));
    return s;
}

// The 10-bit temporal reference is split 8 and 2, with the type in the three bits below. Reference
// 5 and type 2 give 01 50.
bytes mpeg_picture(int temporal_reference, int type, bool sequence, bool gop, size_t filler) {
    bytes out;
    if (sequence) append(out, {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
    if (gop) append(out, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    append(out, {0, 0, 1, 0x00, uint8_t(temporal_reference >> 2),
                 uint8_t(((temporal_reference & 3) << 6) | (type << 3)), 0xFF, 0xF8});
    append(out, {0, 0, 1, 0x01});
    out.insert(out.end(), filler, 0x55);
    return out;
}

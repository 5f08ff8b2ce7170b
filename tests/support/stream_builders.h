// Byte builders for synthetic MPEG sources, so that a test reads like the
// stream it builds: transport packets and PSI sections, PES packets, pack
// headers, program stream maps, DVD substreams and navigation packs, PVA
// packets and elementary stream frames.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/test_host.h"

void append(bytes& to, const bytes& more);
bytes concat(std::initializer_list<bytes> parts);
bytes repeat(const bytes& unit, int count);
bytes filled(size_t n, uint8_t value);
// Payload bytes that never form 00 00 01 (so no accidental start codes).
bytes filler(size_t n, uint8_t seed);

// --- transport streams ---
struct ts_options {
    bool unit_start = false;
    uint8_t scrambling = 0;      // transport_scrambling_control
    uint8_t counter = 0;
    int adaptation_bytes = -1;   // -1: no adaptation field unless needed for stuffing
    bool stuff_with_adaptation = false;  // pad short payloads with an adaptation field (PES) instead of 0xFF (sections)
    bool no_payload = false;     // adaptation_field_control 2: an adaptation field alone
};
// One 188-byte packet carrying payload (at most 184 bytes less what the
// adaptation field takes). adaptation_bytes counts the whole field, its length byte included.
bytes ts_packet(uint16_t pid, const bytes& payload, const ts_options& o = {});
// A PES packet cut into the packets of one PID (short payloads stuffed with an
// adaptation field, as muxers do), continuity counters from counter on.
bytes ts_packets(uint16_t pid, const bytes& pes_packet, int& counter);
// Inserts 4 bytes (a time code) before every 188-byte packet.
bytes with_time_codes(const bytes& packets);

// A PSI section with section syntax: table_id, table_id_extension, numbers,
// body (everything between last_section_number and CRC_32), and the CRC.
bytes psi_section(uint8_t table_id, uint16_t extension, uint8_t section_number, uint8_t last_section_number,
                  const bytes& body);
struct pat_entry {
    uint16_t program_number;
    uint16_t pid;
};
bytes pat_section(const std::vector<pat_entry>& entries, uint8_t section_number = 0, uint8_t last = 0);
struct pmt_stream {
    uint8_t stream_type;
    uint16_t pid;
    bytes es_info;
};
bytes pmt_section(uint16_t program_number, uint16_t pcr_pid, const bytes& program_info,
                  const std::vector<pmt_stream>& streams, uint8_t section_number = 0, uint8_t last = 0);
// Packets of pid that carry section: the first starts it behind a
// pointer_field of pointer (with pointer filler bytes before the section).
bytes section_packets(uint16_t pid, const bytes& section, uint8_t pointer = 0);
// One packet whose pointer_field points behind stuffing: the section sits at
// the end of the payload, as tstools' ps2ts writes its PAT.
bytes section_at_packet_end(uint16_t pid, const bytes& section);

// --- PES and program streams ---
// Writes a 33-bit time stamp in its five bytes; prefix holds the 4 bits before
// it (0x20 a PTS alone, 0x30 and 0x10 a PTS and DTS pair).
void put_pts(bytes& b, uint8_t prefix, int64_t stamp);
struct pes_options {
    int64_t pts = -1;            // -1: none
    int64_t dts = -1;            // -1: none (only with a PTS)
    bool mpeg1 = false;          // an MPEG-1 packet header instead of the MPEG-2 one
    uint8_t scrambling = 0;      // PES_scrambling_control (MPEG-2)
    int stuffing = 0;            // 0xFF bytes: after the stamps (MPEG-2), before them (MPEG-1)
};
// A PES packet: the MPEG-2 header (3 bytes, then stamps and stuffing) or the MPEG-1 one (stuffing, then stamps or 0x0F), then payload.
bytes pes(uint8_t stream_id, const bytes& payload, const pes_options& o = {});
// The same with PES_packet_length 0 (unbounded video).
bytes pes_unbounded(uint8_t stream_id, const bytes& payload, const pes_options& o = {});
bytes pack_header_mpeg2(uint8_t stuffing = 0);
bytes pack_header_mpeg1();
bytes system_header();
bytes padding_packet(int payload_bytes);
// Private stream 1 packet of a DVD substream: substream id, number of frame
// headers, first access unit pointer, then the data.
bytes dvd_substream_pes(uint8_t substream, uint8_t frames, uint16_t pointer, const bytes& data);
// The two DVD navigation packets (PCI and DSI) of private stream 2.
bytes nav_packets();
struct psm_entry {
    uint8_t stream_type;
    uint8_t elementary_stream_id;
    bytes es_info;
};
bytes program_stream_map(const std::vector<psm_entry>& entries, const bytes& program_info = {});

// --- PVA ---
struct pva_options {
    uint8_t counter = 0;
    uint8_t flags = 0;           // byte 5 (0x10, the stamp flag, is set by stamp)
    int64_t stamp = -1;          // -1: none; else a 4-byte PTS after the header
};
bytes pva_packet(uint8_t stream_number, const bytes& payload, const pva_options& o = {});

// --- elementary stream frames ---
// An MPEG audio frame with the given 32-bit header, its length computed the
// way ISO/IEC 11172-3 and 13818-3 do (padding slot included).
bytes mpeg_audio_frame(uint32_t header);
int mpeg_audio_frame_length(uint32_t header);
// An ADTS frame of total length bytes (7-byte header, protection absent unless protect).
bytes adts_frame(int length, bool protect = false, uint8_t sampling_index = 3, bool mpeg2_id = false);
// An AC-3 frame (fscod, frmsizecod), normal byte order.
bytes ac3_frame(uint8_t fscod, uint8_t frmsizecod);
bytes byte_swapped(const bytes& words);
bytes mpeg_video_sequence(bool mpeg2);
// An MPEG-2 picture: optional sequence and GOP headers, the picture header, one
// slice start and filler bytes without start codes.
bytes mpeg_picture(int temporal_reference, int type, bool sequence, bool gop, size_t filler = 40);

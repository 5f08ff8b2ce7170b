// A transport packet: 188 bytes, a 4-byte header that begins with the sync
// byte, then an optional adaptation field and the payload. With 192-byte
// packets a 4-byte time code comes before each packet (ts_extra_bytes).
//
// The header is read as one big-endian 32-bit word (be32 of its 4 bytes) and
// its fields are taken from that word: the accessors are plain shifts and
// masks, as cheap as writing them out.
#pragma once
#include <cstdint>

inline constexpr int32_t TS_PACKET_BYTES = 188;
inline constexpr int32_t TS_HEADER_BYTES = 4;
inline constexpr int32_t TS_PAYLOAD_BYTES = TS_PACKET_BYTES - TS_HEADER_BYTES;
// The time code before each 192-byte packet.
inline constexpr int32_t TS_TIME_CODE_BYTES = 4;
// An adaptation field longer than this would end past the packet.
inline constexpr int32_t TS_MAX_ADAPTATION_LENGTH = TS_PAYLOAD_BYTES - 1;
inline constexpr uint8_t TS_SYNC_BYTE = 0x47;
inline constexpr int32_t TS_PID_PAT = 0;

constexpr bool ts_has_sync_byte(uint32_t header) { return (header >> 24) == TS_SYNC_BYTE; }
constexpr int32_t ts_pid(uint32_t header) { return int32_t((header >> 8) & 0x1fff); }
constexpr bool ts_payload_unit_start(uint32_t header) { return (header & 0x400000u) != 0; }
constexpr uint32_t ts_scrambling_control(uint32_t header) { return (header >> 6) & 3; }
constexpr uint32_t ts_adaptation_field_control(uint32_t header) { return (header >> 4) & 3; }
constexpr bool ts_has_adaptation_field(uint32_t header) { return (header & 0x20u) != 0; }
constexpr bool ts_has_payload(uint32_t header) { return (header & 0x10u) != 0; }
// Payload that continues a unit begun in an earlier packet (no unit start):
// the two bits tested at once, the test most packets take.
constexpr bool ts_continues_unit(uint32_t header) { return (header & 0x400010u) == 0x10u; }
constexpr int32_t ts_continuity_counter(uint32_t header) { return int32_t(header & 0xf); }
// The counter the next packet of the PID carries when none is lost.
constexpr int32_t ts_next_continuity_counter(int32_t counter) { return (counter + 1) & 15; }

// Transport packets and PSI sections as the probe reads them: the packet
// locator and a section byte reader that crosses packet boundaries and never
// reads past the section it is in.
#pragma once
#include <cstdint>

#include "core/ts_packet.h"
#include "probe/probe_reader.h"

struct ts_header {
    uint32_t pid;
    uint32_t scrambling;   // transport_scrambling_control
    uint32_t adaptation;   // adaptation_field_control
    bool unit_start;       // payload_unit_start_indicator
};

inline ts_header parse_ts_header(uint32_t h) {
    return ts_header{uint32_t(ts_pid(h)), ts_scrambling_control(h), ts_adaptation_field_control(h),
                     ts_payload_unit_start(h)};
}

// Moves the cursor to the sync byte of the packet that starts at the cursor
// (ts_extra_bytes after it, whatever the bytes before it hold), or when that
// byte is not a sync byte, of the next packet the search finds (the first
// candidate within limit bytes). A packet ends 184 bytes after its header, where
// the next one starts. false when no sync byte was found.
bool ts_next_sync(probe_context* ctx, int64_t limit);

enum class locate_mode {
    section_start,  // only packets that start a section, positioned at the section (pointer_field applied)
    continuation,   // any packet of the PID, positioned at the first payload byte after a pointer_field
};

// Finds the next packet of pid within the probe window and returns the number
// of payload bytes left in it, the reader at the first of them; -1 when the
// window ends, the source ends or a read error comes first. Every PSI search
// stays in the window, so that a PID the PAT or a section promises but the
// source never carries costs one window, not the whole source.
int32_t locate_packet(probe_context* ctx, uint32_t pid, locate_mode mode);

struct section_reader {
    probe_context* ctx;
    uint32_t pid;
    int32_t in_packet;     // payload bytes of the current packet not yet read
    int32_t in_section;    // bytes of the current section not yet read
    bool damaged;          // a read went past the section or the source ended
};

void section_reader_start(section_reader& r, probe_context* ctx, uint32_t pid);
// Positions the reader at the next section: right after the previous one in
// the same packet, or at the next packet that starts a section when only
// stuffing remains. The first 3 bytes of the section may then be read.
void section_begin(section_reader& r);
// Sets the section_length read from the header: the bytes that follow it.
void section_set_length(section_reader& r, int32_t length);
uint32_t section_u8(section_reader& r);
uint32_t section_u16(section_reader& r);
uint32_t section_u32(section_reader& r);
// Reads n bytes into out (or drops them when out is null); false when the
// section or the source ended first.
bool section_bytes(section_reader& r, uint8_t* out, int32_t n);
// Drops the rest of the section (its CRC_32, which is not verified, included).
void section_finish(section_reader& r);

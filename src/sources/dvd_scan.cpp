#include "sources/dvd_scan.h"

#include "core/bytes.h"
#include "core/capacities.h"
#include "core/dvd_layout.h"
#include "core/start_codes.h"
#include "input/bit_reader.h"
#include "input/segment_list.h"
#include "sources/ifo_image.h"

namespace {

constexpr int32_t PTM_OFFSET_IN_PCI = 12;

bool reader_stopped(const mpgdmux_parser* reader) { return reader->error || reader->end_of_data; }

// A navigation pack at the start of a sector, of which `size` bytes are at
// `p`: a pack header, the system header that DVD-Video puts in every
// navigation pack (a pack without one is taken too), then the presentation
// control packet, all inside the sector. False when the pack there is not a
// navigation pack.
bool nav_pack_ptm(const uint8_t* p, int64_t size, uint32_t* ptm) {
    if (size > DVD_SECTOR_BYTES) size = DVD_SECTOR_BYTES;
    if (size < 14 || be32(p) != PACK_START) return false;
    int64_t at = 0;  // the packet after the pack header
    if ((p[4] >> 6) == 1) {
        at = 14 + (p[13] & 7);  // MPEG-2 pack header and its stuffing
    } else if ((p[4] >> 4) == 2) {
        at = 12;  // MPEG-1 pack header
    } else {
        return false;
    }
    if (at + 6 <= size && be32(p + at) == SYSTEM_HEADER) at += 6 + be16(p + at + 4);
    if (at + 7 + PTM_OFFSET_IN_PCI + 4 > size) return false;
    if (be32(p + at) != PRIVATE_STREAM_2 || be16(p + at + 4) != uint32_t(NAV_PCI_PACKET_LENGTH)) return false;
    if (p[at + 6] != 0) return false;  // substream 0: PCI
    *ptm = be32(p + at + 7 + PTM_OFFSET_IN_PCI);
    return true;
}

// The window's bytes from source position `position` on, and their count in
// `available`; null when the window does not hold that position.
const uint8_t* window_at(const mpgdmux_instance* inst, const mpgdmux_parser* reader, int64_t position,
                         int64_t* available) {
    const read_buffer* buffer = reader->buffer;
    const int32_t segment = reader->segment_index;
    if (!buffer || !buffer->data || !reader->window_end || buffer->window_start < 0) return nullptr;
    const bool listed = inst->segments && segment >= 0 && segment < inst->segment_count;
    const int64_t offset = position - (listed ? inst->segments[segment].start : 0) - buffer->window_start;
    const int64_t length = reader->window_end - buffer->data;
    if (offset < 0 || offset >= length) return nullptr;
    *available = length - offset;
    return buffer->data + offset;
}

}  // namespace

int32_t first_video_scrambled(mpgdmux_instance* inst, mpgdmux_parser* reader) {
    seek_parser(inst, reader, 0);
    while (!reader_stopped(reader)) {
        const uint32_t code = peek_bits(inst, reader, 32);
        if (reader_stopped(reader)) break;
        if ((code & 0xFFFFFFF0u) == 0x000001E0u) {
            skip_bits(inst, reader, 32);
            read_bits(inst, reader, 16);  // PES_packet_length
            if (reader->error) break;
            const uint32_t flags = peek_bits(inst, reader, 8);
            if (reader_stopped(reader)) break;
            return ((flags >> 4) & 3) != 0 ? 1 : 0;
        }
        skip_bits(inst, reader, 8);
    }
    return 1;
}

// The cell's first sector is read through a seek; the sectors after it are
// mostly in the window that seek filled, and are looked at there.
int32_t find_vobu_start_ptm(mpgdmux_instance* inst, mpgdmux_parser* reader, int64_t from, int64_t to,
                            uint32_t* ptm) {
    for (int32_t s = 0; s < NAV_PACK_SEARCH_SECTORS; ++s) {
        const int64_t sector = from + int64_t(s) * DVD_SECTOR_BYTES;
        if (sector > to || sector >= inst->total_size) break;
        int64_t available = 0;
        const uint8_t* bytes = s > 0 ? window_at(inst, reader, sector, &available) : nullptr;
        if (!bytes || available < DVD_SECTOR_BYTES) {
            seek_parser(inst, reader, sector);
            if (reader->error) break;
            bytes = window_at(inst, reader, sector, &available);
        }
        if (bytes && nav_pack_ptm(bytes, available, ptm)) return 1;
    }
    return 0;
}

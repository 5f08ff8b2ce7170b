#include "sources/dvd_scan.h"

#include "input/bit_reader.h"
#include "input/segment_list.h"

namespace {

constexpr uint32_t PRIVATE_STREAM_2 = 0x000001BF;
constexpr uint32_t PCI_PACKET_LENGTH = 980;
constexpr int32_t PTM_OFFSET_IN_PCI = 12;

bool reader_stopped(const mpgdmux_parser* reader) { return reader->error || reader->end_of_data; }

// Source position of the next unread byte of a bit-mode reader.
int64_t next_byte_position(const mpgdmux_parser* reader) { return reader->position - reader->bit_count / 8; }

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

int32_t find_vobu_start_ptm(mpgdmux_instance* inst, mpgdmux_parser* reader, int64_t from, int64_t to,
                            uint32_t* ptm) {
    seek_parser(inst, reader, from);
    while (!reader_stopped(reader) && next_byte_position(reader) <= to) {
        const uint32_t code = peek_bits(inst, reader, 32);
        if (reader_stopped(reader)) break;
        if (code != PRIVATE_STREAM_2) {
            skip_bits(inst, reader, 8);
            continue;
        }
        skip_bits(inst, reader, 32);
        if (read_bits(inst, reader, 16) != PCI_PACKET_LENGTH || reader_stopped(reader)) continue;
        if (read_bits(inst, reader, 8) != 0 || reader_stopped(reader)) continue;  // substream 0: PCI
        for (int32_t i = 0; i < PTM_OFFSET_IN_PCI; ++i) skip_bits(inst, reader, 8);
        if (reader_stopped(reader)) break;
        *ptm = peek_bits(inst, reader, 32);
        if (reader_stopped(reader)) break;
        return 1;
    }
    return 0;
}

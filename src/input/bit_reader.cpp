// The bit reader: a 32-bit accumulator fed byte by byte from the parser's
// window, first bit in the most significant position.
#include "input/bit_reader.h"

#include "input/read_buffer.h"

namespace {

// Ors the next byte into the accumulator below the valid bits. A count below
// 0 (more bits skipped than were loaded) drops the byte's leading bits, or
// the whole byte, as the skip asked.
inline void load_byte(mpgdmux_parser* parser, uint32_t byte) {
    int32_t shift = 24 - parser->bit_count;
    if (shift < 32) parser->bit_accumulator |= byte << shift;
    ++parser->cur;
    ++parser->position;
    parser->bit_count += 8;
}

}  // namespace

void skip_bits(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t n) {
    if (parser->position >= inst->total_size) {
        parser->end_of_data = 1;
        return;
    }
    if (n < 0) n = 0;
    parser->bit_accumulator = n >= 32 ? 0 : parser->bit_accumulator << n;
    parser->bit_count -= n;
    while (parser->bit_count <= 24) {
        if (parser->cur && parser->window_end - parser->cur > 4) {
            // Enough bytes for a whole fill: no window test per byte.
            while (parser->bit_count <= 24) load_byte(parser, *parser->cur);
            return;
        }
        if (!parser->cur || parser->cur >= parser->window_end) {
            refill_window(inst, parser, 0);
            if (!parser->cur || parser->cur >= parser->window_end) {
                parser->end_of_data = 1;
                return;
            }
        }
        load_byte(parser, *parser->cur);
    }
}

uint32_t peek_bits(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t n) {
    if (parser->position >= inst->total_size) {
        parser->end_of_data = 1;
        return 0;
    }
    if (n <= 0) return 0;
    return n >= 32 ? parser->bit_accumulator : parser->bit_accumulator >> (32 - n);
}

uint32_t read_bits(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t n) {
    uint32_t value = n <= 0 ? 0 : n >= 32 ? parser->bit_accumulator : parser->bit_accumulator >> (32 - n);
    skip_bits(inst, parser, n);
    return value;
}

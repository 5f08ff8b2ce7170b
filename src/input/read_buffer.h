// Read buffer records and parser readers: creation, release and the window refill.
#pragma once
#include <cstdint>

#include "core/instance.h"

// capacity 0 = default (256 KiB for DVD-Video title sets, else 1 MiB). Reports
// its own allocation messages; null on failure.
read_buffer* create_read_buffer(mpgdmux_instance* inst, int32_t capacity);
void release_read_buffer(mpgdmux_instance* inst, read_buffer* buffer);

int32_t create_parser_reader(mpgdmux_instance* inst, mpgdmux_parser* parser, const mpgdmux_parser_settings* settings,
                             int32_t bit_mode);
void release_parser_reader(mpgdmux_instance* inst, mpgdmux_parser* parser);

// Moves the keep unread bytes at cur to the start of the data area and reads
// new source bytes behind them; the caller tests error and end_of_data.
void refill_window(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t keep);

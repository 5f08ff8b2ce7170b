// Read buffer records and parser readers: creation, release and the window refill.
#pragma once
#include <cstdint>

#include "core/instance.h"

// capacity 0 = default (256 KiB for DVD-Video title sets, else 1 MiB). Reports
// its own allocation messages; null on failure.
read_buffer* create_read_buffer(mpgdmux_instance* inst, int32_t capacity);
void release_read_buffer(mpgdmux_instance* inst, read_buffer* buffer);

// Whether the reader serves the bit reader (the probe, the DVD opener) or
// reads bytes only.
enum class read_unit : uint8_t { bytes, bits };

// Clears the parser and makes its reader: its copy of the source kind, its
// file backend, its read buffer and the file of segment 0. 0, or 1 after
// reporting (nothing is left held).
int32_t create_parser_reader(mpgdmux_instance* inst, mpgdmux_parser* parser, const mpgdmux_parser_settings* settings,
                             read_unit unit);
void release_parser_reader(mpgdmux_instance* inst, mpgdmux_parser* parser);

// Moves the keep unread bytes at cur to the start of the data area and reads
// new source bytes behind them; the caller tests error and end_of_data.
void refill_window(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t keep);

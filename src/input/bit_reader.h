// Bit reader over a parser's window (probe and DVD opener).
#pragma once
#include <cstdint>

#include "core/instance.h"

uint32_t peek_bits(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t n);  // 1 to 32
void skip_bits(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t n);      // 0 to 32
uint32_t read_bits(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t n);  // 1 to 32

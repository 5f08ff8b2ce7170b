// UTF-16 <-> UTF-8 conversion for file names.
#pragma once
#include <cstdint>

// Converts a 0-terminated UTF-16 name to 0-terminated UTF-8 in out (capacity
// bytes). Returns the length written (without terminator), or -1 when the
// name has unpaired surrogates or does not fit.
int32_t utf16_to_utf8(const uint16_t* in, char* out, int32_t capacity);

// Converts 0-terminated UTF-8 to 0-terminated UTF-16 (capacity in 16-bit
// units). Returns the length written, or -1 on malformed input or overflow.
int32_t utf8_to_utf16(const char* in, uint16_t* out, int32_t capacity);

int32_t utf16_length(const uint16_t* s);

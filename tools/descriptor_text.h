// What the descriptors of a catalogue record say, in words, for info's text
// beside their bytes, and the language they give a stream.
#pragma once
#include <cstdint>
#include <string>

#include "mpgdmux.h"

// The descriptors this command reads (registration, ISO 639 language, AC-3,
// E-AC-3, DTS, stream identifier, subtitling, teletext) decoded, "; " between
// them, the names from the names table; "" when none is one of them.
std::string describe_descriptors(const uint8_t* bytes, int32_t length);

// The stream's language as ffprobe gives it (ISO 639-2, "eng"): the first of
// an ISO 639 language, subtitling or teletext descriptor; "" when none says.
std::string descriptor_language(const uint8_t* bytes, int32_t length);

// The language of a catalogue stream as ffprobe gives it: its descriptors',
// else the DVD-Video IFO's two-letter code in its three-letter (bibliographic)
// form; "" when neither says.
std::string stream_language(const stream_info_struct& s);

// The VOB files of a DVD-Video title set or menu as the segments of one source.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Allocates the segment list, adds the VOB files of ifo_kind and creates the
// bit-mode reader over them (the caller releases it with release_parser_reader
// when *reader_created is set). 0, or 1 after its one message.
int32_t add_vob_files(mpgdmux_instance* inst, mpgdmux_parser* reader, int64_t last_vobu, int32_t* reader_created);

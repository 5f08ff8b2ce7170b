// The programs and streams of an open source as JSON: the "programs" of
// info --json, and of stream --json, which reports what its probe found.
#pragma once
#include <cstdint>
#include <cstdio>

#include "mpgdmux.h"

#include "first_frames.h"

// Writes the JSON array of the programs of inst's catalogue, each with its
// "streams", their "codec" and "language" (null when unknown) from the names
// table; frames, when given, are what was seen of the streams' first frames.
void json_programs(FILE* out, mpgdmux_instance* inst, const file_info_struct& file, const first_frames* frames);

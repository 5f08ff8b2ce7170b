// The programs and streams of an open source as JSON: the "programs" of
// info --json, and of stream --json, which reports what its probe found.
#pragma once
#include <cstdint>
#include <cstdio>

#include "mpgdmux.h"

// Writes the JSON array of the num_programs programs of inst's catalogue, each
// with its "streams".
void json_programs(FILE* out, mpgdmux_instance* inst, int32_t num_programs);

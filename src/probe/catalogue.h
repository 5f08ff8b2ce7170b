// Operations on the in-instance catalogue tables.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Writes the next free stream record of program p (cleared) and counts it;
// null when the program is full.
stream_record* append_stream(mpgdmux_instance* inst, int32_t program);
// Writes the next free program record (cleared) and counts it; null when the table is full.
program_record* append_program(mpgdmux_instance* inst);
// Removes stream s of program p: later records move down, its descriptor copy is released.
void remove_stream(mpgdmux_instance* inst, int32_t program, int32_t stream);
// Releases every descriptor copy and clears the program table (num_programs 0);
// the file record's other fields and the probe results stay.
void release_programs(mpgdmux_instance* inst);
// Releases every descriptor copy, then clears the file record, program table and probe results.
void release_catalogue(mpgdmux_instance* inst);

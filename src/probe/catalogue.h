// Operations on the in-instance catalogue tables.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Writes the next free stream record of program p; null when the program is full.
stream_record* append_stream(mpgdmux_instance* inst, int32_t program);
// Writes the next free program record; null when the table is full.
program_record* append_program(mpgdmux_instance* inst);
void remove_stream(mpgdmux_instance* inst, int32_t program, int32_t stream);
// Releases every descriptor copy, then clears the file record, program table and probe results.
void release_catalogue(mpgdmux_instance* inst);

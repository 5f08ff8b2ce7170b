// Names of the files that an IFO file or an MZL list points at: the folder of
// the list or IFO file, and new names formed in that folder. A name is narrow
// (bytes) or wide (16-bit characters), as the open call gave it.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t name_length(const void* name, int32_t wide);
uint32_t name_char(const void* name, int32_t wide, int32_t index);
// Characters of the folder part: up to and including the last "/" or "\".
int32_t folder_length(const void* name, int32_t wide);

// A new 0-terminated name: the first prefix_chars characters of prefix
// followed by tail. The result is wide when wide is set; a narrow tail is then
// widened character by character (it is ASCII when the library forms it).
// Null when the allocation fails; release with host_free.
void* join_name(mpgdmux_instance* inst, const void* prefix, int32_t wide, int32_t prefix_chars, const void* tail,
                int32_t tail_wide, int32_t tail_chars);

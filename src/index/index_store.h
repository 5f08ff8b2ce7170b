// Storage of index entries in the stream records.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Releases every stream's index list (chunks and entry blocks).
void release_index(mpgdmux_instance* inst);

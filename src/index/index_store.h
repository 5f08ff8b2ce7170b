// Storage of index entries in the stream records: a doubly linked list of
// chunks of INDEX_CHUNK_ENTRIES entries per stream.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Appends entry at position index.count. Reports its own allocation message
// and returns 1 on failure; the entries recorded before stay readable.
int32_t append_index_entry(mpgdmux_instance* inst, stream_index_part& index, const index_entry& entry);

// Copies entry n; false when n is not below the count or the list has no such slot.
bool read_index_entry(const stream_index_part& index, uint32_t n, index_entry* out);

// Releases every stream's index list (chunks and entry blocks).
void release_index(mpgdmux_instance* inst);

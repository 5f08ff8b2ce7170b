/*
 * Keeps each stream's entries in order and finds them again by number. Appending writes straight
 * into the tail chunk, while reading walks from the head, so its cost grows with n. Both rest on
 * every chunk before the tail being full, and count moves only once an entry is stored. Releasing
 * returns the lists to the empty state, from which appending can start again.
 */
#include "index/index_store.h"

#include <cstring>

#include "core/resources.h"

int32_t append_index_entry(mpgdmux_instance* inst, stream_index_part& index, const index_entry& entry) {
    index_chunk* tail = index.tail;
    // tail_first is the number of entries held before the tail chunk, so count - tail_first is the
    // next free slot: with tail_first 100 and count 103 it is slot 3.
    if (tail && index.count - index.tail_first < tail->capacity) {
        std::memcpy(&tail->entries[index.count - index.tail_first], &entry, sizeof(index_entry));
        ++index.count;
        return 0;
    }
    auto* chunk = static_cast<index_chunk*>(host_alloc_zeroed(inst, sizeof(index_chunk)));
    if (!chunk) {
        report_error(inst, "Unable to allocate additional memory for an index array");
        return 1;
    }
    // A chunk without its block never joins the list, so earlier entries stay readable.
    chunk->entries =
        static_cast<index_entry*>(host_alloc_zeroed(inst, uint32_t(INDEX_CHUNK_ENTRIES * sizeof(index_entry))));
    if (!chunk->entries) {
        host_free(inst, chunk);
        report_error(inst, "Unable to allocate memory for an index");
        return 1;
    }
    chunk->capacity = INDEX_CHUNK_ENTRIES;
    chunk->prev = tail;
    if (tail) {
        tail->next = chunk;
    } else {
        index.head = chunk;
    }
    index.tail = chunk;
    index.tail_first = index.count;
    std::memcpy(&chunk->entries[0], &entry, sizeof(index_entry));
    ++index.count;
    return 0;
}

bool read_index_entry(const stream_index_part& index, uint32_t n, index_entry* out) {
    if (n >= index.count) return false;
    const index_chunk* chunk = index.head;
    // With chunks of capacity C, n = C + 5 steps over the first chunk and ends at slot 5 of the
    // second.
    while (chunk && chunk->next && n >= chunk->capacity) {
        n -= chunk->capacity;
        chunk = chunk->next;
    }
    if (!chunk || n >= chunk->capacity) return false;
    std::memcpy(out, &chunk->entries[n], sizeof(index_entry));
    return true;
}

void release_index(mpgdmux_instance* inst) {
    for (int p = 0; p < inst->file.info.num_programs && p < MAX_PROGRAMS; ++p) {
        program_record& program = inst->programs[p];
        for (int s = 0; s < program.info.num_streams && s < MAX_STREAMS; ++s) {
            stream_index_part& index = program.streams[s].index;
            index_chunk* chunk = index.head;
            while (chunk) {
                // The link must be read before the chunk that holds it is freed.
                index_chunk* next = chunk->next;
                host_free(inst, chunk->entries);
                host_free(inst, chunk);
                chunk = next;
            }
            index.head = nullptr;
            index.tail = nullptr;
            index.tail_first = 0;
            index.count = 0;
        }
    }
}

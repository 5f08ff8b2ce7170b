// The host-side sink every benchmark program copies payload into: a fixed 64 KiB
// area that each payload is copied over, so the copy is the same work for the
// library's outputs, the peers and the floors, and stays in the first-level caches.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define COPY_SINK_SIZE 65536

typedef struct copy_sink {
    uint8_t area[COPY_SINK_SIZE];
    uint64_t bytes;
    uint64_t calls;
    uint32_t check; // folds one byte of every copy in, so no compiler can drop the copies
} copy_sink;

static inline void copy_sink_put(copy_sink* sink, const uint8_t* data, size_t count) {
    sink->bytes += count;
    sink->calls += 1;
    while (count > 0) {
        size_t chunk = count < COPY_SINK_SIZE ? count : COPY_SINK_SIZE;
        memcpy(sink->area, data, chunk);
        __asm__ __volatile__("" : : "r"(sink->area) : "memory");
        sink->check = sink->check * 31u + sink->area[chunk - 1];
        data += chunk;
        count -= chunk;
    }
}

// The system heap: the default allocator when the host supplies none.
#include <cstdlib>

#include "platform/platform_file.h"

void* platform_heap_alloc(void*, uint32_t size) { return std::malloc(size ? size : 1); }

void platform_heap_free(void*, void* block) { std::free(block); }

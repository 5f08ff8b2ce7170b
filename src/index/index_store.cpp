#include "index/index_store.h"

#include "core/resources.h"

void release_index(mpgdmux_instance* inst) {
    for (int p = 0; p < inst->file.info.num_programs && p < MAX_PROGRAMS; ++p) {
        program_record& program = inst->programs[p];
        for (int s = 0; s < program.info.num_streams && s < MAX_STREAMS; ++s) {
            stream_index_part& index = program.streams[s].index;
            index_chunk* chunk = index.head;
            while (chunk) {
                index_chunk* next = chunk->next;
                host_free(inst, chunk->entries);
                host_free(inst, chunk);
                chunk = next;
            }
            index.head = nullptr;
            index.count = 0;
        }
    }
}

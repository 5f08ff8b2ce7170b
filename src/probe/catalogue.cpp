/*
 * Keeps the instance's fixed tables of programs and their streams, adding, removing and clearing
 * records in place. The counts in the info structures say how many records are in use, and each
 * record owns its descriptors block, which goes back through host_free before the record is wiped.
 * A program has to be appended before streams can be added under its index.
 */
#include "probe/catalogue.h"

#include <cstring>

#include "core/resources.h"

stream_record* append_stream(mpgdmux_instance* inst, int32_t program) {
    program_record& p = inst->programs[program];
    // Null means the table is full or the count is out of range; program itself is not checked, so
    // it must be a valid index.
    if (p.info.num_streams < 0 || p.info.num_streams >= MAX_STREAMS) return nullptr;
    stream_record* s = &p.streams[p.info.num_streams];
    // A record past the count may still hold a copy from an abandoned attempt.
    host_free(inst, s->info.descriptors);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    ++p.info.num_streams;
    return s;
}

program_record* append_program(mpgdmux_instance* inst) {
    int32_t& count = inst->file.info.num_programs;
    if (count < 0 || count >= MAX_PROGRAMS) return nullptr;
    program_record* p = &inst->programs[count];
    host_free(inst, p->info.descriptors);
    for (stream_record& s : p->streams) host_free(inst, s.info.descriptors);
    // Also sets the new program's stream count to 0, where append_stream starts.
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    ++count;
    return p;
}

void remove_stream(mpgdmux_instance* inst, int32_t program, int32_t stream) {
    program_record& p = inst->programs[program];
    int32_t n = p.info.num_streams;
    if (stream < 0 || stream >= n || n > MAX_STREAMS) return;
    host_free(inst, p.streams[stream].info.descriptors);
    // Later records move down one slot, so stream indices and pointers past the removed one change
    // meaning.
    for (int32_t i = stream; i + 1 < n; ++i) p.streams[i] = p.streams[i + 1];
    // The last slot still duplicates the descriptors pointer of the record moved down from it, or
    // holds the one just freed. It is wiped without freeing, so that no block has two owners.
    std::memset(static_cast<void*>(&p.streams[n - 1]), 0, sizeof(stream_record));
    p.info.num_streams = n - 1;
}

void release_programs(mpgdmux_instance* inst) {
    // Every record up to the capacity is swept, not only those below the
    // counts: an abandoned discovery can leave copies beyond them.
    for (program_record& p : inst->programs) {
        for (stream_record& s : p.streams) {
            host_free(inst, s.info.descriptors);
            // Wiping the pointer keeps a second sweep from freeing the same block again.
            std::memset(static_cast<void*>(&s), 0, sizeof s);
        }
        host_free(inst, p.info.descriptors);
        std::memset(static_cast<void*>(&p.info), 0, sizeof p.info);
    }
    inst->file.info.num_programs = 0;
}

void release_catalogue(mpgdmux_instance* inst) {
    release_programs(inst);
    std::memset(static_cast<void*>(&inst->file), 0, sizeof inst->file);
    inst->dvd_substreams = 0;
    inst->ts_extra_bytes = 0;
    inst->pes_only = 0;
    inst->unbounded_video_pes = 0;
    inst->data_start = 0;
    inst->data_end = 0;
    inst->ac3_frame_size = 0;
    inst->ac3_big_endian = 0;
}


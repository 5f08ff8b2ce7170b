// Parser exports: creation and release, stream selection, positioning, the
// demux step, sleep and wake, size updates and the split-source first read.
#include <cstring>

#include "core/parser_state.h"
#include "core/resources.h"
#include "demux/delivery.h"
#include "demux/demux_warnings.h"
#include "demux/ts_psi_watch.h"
#include "demux/run_routine.h"
#include "input/read_buffer.h"
#include "input/segment_list.h"

namespace {

// The checks every parser export starts with, in their fixed order.
bool source_checks(mpgdmux_instance* inst) {
    if (inst->streaming_mode) {
        report_error(inst, "Not allowed in streaming mode");
        return false;
    }
    if (!inst->source_open) {
        report_error(inst, "A file is not open");
        return false;
    }
    return true;
}

mpgdmux_parser* parser_checks(mpgdmux_instance* inst, int32_t number) {
    if (!source_checks(inst)) return nullptr;
    if (number < 1 || number > MAX_PARSERS || !inst->parsers[number - 1]) {
        report_error(inst, "Invalid parser number");
        return nullptr;
    }
    return inst->parsers[number - 1];
}

// The stream a stream settings record names, after its range checks.
stream_record* checked_stream(mpgdmux_instance* inst, const mpgdmux_stream_settings* ss) {
    if (!ss) {
        report_error(inst, "Invalid mpgdmux_stream_settings parameter");
        return nullptr;
    }
    int32_t programs = inst->file.info.num_programs;
    if (ss->program_index < 0 || ss->program_index >= programs) {
        report_error(inst, "Invalid program number, range is 0 .. %d", programs);
        return nullptr;
    }
    int32_t streams = inst->programs[ss->program_index].info.num_streams;
    if (ss->stream_index < 0 || ss->stream_index >= streams) {
        report_error(inst, "Invalid stream number, range is 0 .. %d", streams);
        return nullptr;
    }
    return &stream_at(inst, ss->program_index, ss->stream_index);
}

// Writes (or clears) the route entries of a stream, by the key the container uses.
void set_route(mpgdmux_instance* inst, mpgdmux_parser* p, const stream_record& s, route_entry entry) {
    int32_t kind = inst->file.info.system_stream_type;
    if (kind == SYSTEM_STREAM_TS || kind == SYSTEM_STREAM_PVA) {
        // A PID the demux watches stays watched when its stream is removed.
        route_entry& route = p->pid_table[s.info.pid & (PID_COUNT - 1)];
        entry.watch = route.watch;
        route = entry.selected ? entry : watched_route(entry.watch);
        return;
    }
    p->stream_id_table[s.info.stream_id] = entry;
    if ((inst->dvd_substreams || inst->dvd_title_set) && (s.info.stream_id == 0xbd || s.info.stream_id == 0xbf))
        p->substream_table[s.info.substream_id] = entry;
}

// A new parser starts where a seek to 0 puts it, so that one pushed or
// pulled without a seek reads the same: with the demux state a seek leaves,
// and on a DVD-Video title at the start of its first selected cell rather
// than at byte 0 of the VOB files, where other titles may lie (or where the
// probe found the data to begin, past junk or a tag).
void initial_position(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if ((p->reads_title_set && inst->cell_table) || inst->data_start > 0)
        place_parser(inst, p, 0);
    else
        reset_demux_state(p);
}

}  // namespace

extern "C" MPGDMUX_API int32_t mpegDemuxNewParser(mpgdmux_instance* inst, const mpgdmux_parser_settings* settings) {
    if (!inst) return 0;
    if (!source_checks(inst)) return 0;
    if (!settings) {
        report_error(inst, "Invalid mpgdmux_parser_settings parameter");
        return 0;
    }
    if (inst->parser_count >= MAX_PARSERS) {
        report_error(inst, "The maximum (%d) number or parsers have been created", MAX_PARSERS);
        return 0;
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < MAX_PARSERS; ++i) {
        if (!inst->parsers[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        report_error(inst, "No free parser slot could be found");
        return 0;
    }
    auto* p = static_cast<mpgdmux_parser*>(host_alloc(inst, uint32_t(sizeof(mpgdmux_parser))));
    if (!p) {
        report_error(inst, "Unable to allocate %d bytes for parser", int(sizeof(mpgdmux_parser)));
        return 0;
    }
    if (create_parser_reader(inst, p, settings, read_unit::bytes) != 0) {
        host_free(inst, p);
        return 0;
    }
    initial_position(inst, p);
    start_psi_watch(inst, p);
    p->slot_index = slot;
    inst->parsers[slot] = p;
    inst->parser_count += 1;
    return slot + 1;
}

extern "C" MPGDMUX_API void mpegDemuxFreeParser(mpgdmux_instance* inst, int32_t number) {
    if (!inst || inst->streaming_mode || !inst->source_open) return;
    if (number < 1 || number > MAX_PARSERS || !inst->parsers[number - 1]) {
        report_error(inst, "Invalid parser number");
        return;
    }
    mpgdmux_parser* p = inst->parsers[number - 1];
    warn_counts(inst, p);
    release_parser_reader(inst, p);
    host_free(inst, p);
    inst->parsers[number - 1] = nullptr;
    inst->parser_count -= 1;
}

extern "C" MPGDMUX_API int32_t mpegDemuxAddStream(mpgdmux_instance* inst, int32_t number,
                                                  const mpgdmux_stream_settings* ss) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    stream_record* s = checked_stream(inst, ss);
    if (!s) return 1;
    set_route(inst, p, *s, route_entry{1, uint8_t(ss->program_index), uint8_t(ss->stream_index), 0});
    if (!ss->output) {
        report_error(inst, "Invalid output bufstream field");
        return 1;
    }
    s->out_bufstream = ss->output;
    s->copy_limit = ss->output->query_delivery ? ss->output->query_delivery(ss->output) : 0;
    if (s->copy_limit == 0) {
        ss->output->owner = p;
        ss->output->aux_message = pull_packet;
    }
    return 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxRemoveStream(mpgdmux_instance* inst, int32_t number,
                                                     const mpgdmux_stream_settings* ss) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    stream_record* s = checked_stream(inst, ss);
    if (!s) return 1;
    set_route(inst, p, *s, route_entry{});
    s->out_bufstream = nullptr;
    return 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxSeek(mpgdmux_instance* inst, int32_t number, int64_t position) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    if (position < 0 || position >= inst->total_size) {
        report_error(inst, "Invalid file position");
        return 1;
    }
    // A sleeping parser holds no file to position.
    if (p->sleeping && wake_parser(inst, p) != 0) return 1;
    seek_parser(inst, p, position);
    if (p->end_of_data) return 2;
    if (p->error) return 1;
    return 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxPush(mpgdmux_instance* inst, int32_t number) {
    if (!inst) return 1;
    // Called once per packet: the checks' common outcome is tested in line,
    // and the checks themselves run (and report) only when one fails.
    mpgdmux_parser* p = nullptr;
    if (!inst->streaming_mode && inst->source_open && number >= 1 && number <= MAX_PARSERS)
        p = inst->parsers[number - 1];
    if (!p) p = parser_checks(inst, number);
    if (!p) return 1;
    if ((p->error | p->end_of_data | p->sleeping) != 0 || !inst->demux_routine) {
        if (p->error) return 1;
        if (p->end_of_data) return 2;
        // A sleeping parser holds no file: wake it rather than read through a
        // closed handle.
        if (p->sleeping && wake_parser(inst, p) != 0) return 1;
        if (!inst->demux_routine) return -1;
    }
    int64_t before = p->position;
    p->dvd.jumped = 0;
    int32_t r = run_demux_routine(inst, p, nullptr);
    if (r == 2) return 0;
    if (r != 0) return -1;
    // The bytes the step read: a DVD-Video title may play a cell that lies
    // before the one just read, and that jump back is progress too.
    int32_t d = int32_t(uint32_t(p->position - before - p->dvd.jumped));
    return d > 0 ? d : -1;
}

extern "C" MPGDMUX_API int32_t mpegDemuxSleepParser(mpgdmux_instance* inst, int32_t number) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    sleep_parser(inst, p);
    return 0;
}

extern "C" MPGDMUX_API int32_t mpegDemuxWakeParser(mpgdmux_instance* inst, int32_t number) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    return wake_parser(inst, p);
}

extern "C" MPGDMUX_API int32_t mpegDemuxUpdateFilesize(mpgdmux_instance* inst, int32_t number, int64_t size) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    if ((inst->settings.split_source || inst->settings.host_file_io) && size == 0) {
        report_error(inst, "Invalid 0 file size");
        return 1;
    }
    return update_segment_size(inst, p, size);
}

extern "C" MPGDMUX_API int32_t mpegDemuxSetFirstSplitRead(mpgdmux_instance* inst, int32_t number, void* context) {
    if (!inst) return 1;
    mpgdmux_parser* p = parser_checks(inst, number);
    if (!p) return 1;
    read_buffer* buffer = inst->settings.split_source ? inst->splitter_buffer : p->buffer;
    if (buffer) buffer->first_split_read = 1;
    if (context) inst->settings.split_context = context;
    return 0;
}

#include "streammode/stream_mode.h"

#include <cstddef>
#include <cstring>

#include "core/parser_state.h"
#include "demux/demux_warnings.h"
#include "core/resources.h"
#include "demux/select_routines.h"
#include "streammode/detect_container.h"
#include "streammode/feed.h"

namespace {

// The window is the host's bytes, so the buffer record has no data area and
// no capacity limit of its own.
constexpr int32_t UNLIMITED_WINDOW = 0x7fffffff;

// The route tables come first in the parser; everything after them is the
// state of one session.
static_assert(offsetof(mpgdmux_parser, buffer) > offsetof(mpgdmux_parser, substream_table),
              "the route tables must precede the reading state");

void reset_parser(mpgdmux_instance* inst) {
    stream_mode_state& sm = inst->sm;
    mpgdmux_parser* p = &sm.parser;
    // Keep the route tables: streams may be added before init.
    auto* from = reinterpret_cast<uint8_t*>(p) + offsetof(mpgdmux_parser, buffer);
    std::memset(from, 0, sizeof(mpgdmux_parser) - offsetof(mpgdmux_parser, buffer));
    p->slot_index = -1;
    p->instance = inst;
    std::memset(&sm.buffer, 0, sizeof sm.buffer);
    sm.buffer.capacity = UNLIMITED_WINDOW;
    p->buffer = &sm.buffer;
    reset_demux_state(p);
    attach_stream_records(p);
    p->packet_position = 0;
    sm.skip_left = 0;
    sm.draining = 0;
    sm.ts_period_known = 0;
    inst->ts_extra_bytes = 0;
}

void set_kind(mpgdmux_instance* inst, int32_t kind) {
    inst->file.info.system_stream_type = kind;
    inst->sm.parser.container_kind = kind;
}

int32_t detect_container(mpgdmux_instance* inst) {
    stream_mode_state& sm = inst->sm;
    if (sm.available < DETECT_BYTES) return 0;
    bufstream* in = sm.settings.input;
    const uint8_t* first = in->peek_bytes(in, DETECT_BYTES);
    if (!first) return 1;
    detected_container d = detect_kind(first);
    if (d.kind < 0) return 1;
    if (d.unbounded_video) {
        inst->unbounded_video_pes = 1;
        sm.parser.unbounded_video = 1;
    }
    set_kind(inst, d.kind);
    sm.min_bytes = d.min_bytes;
    if (select_routines(inst) != 0) return 1;
    sm.state = stream_mode_phase::demultiplexing;
    return 0;
}

bool valid_route_value(mpgdmux_instance* inst, const char* format, int32_t value, int32_t count) {
    if (value >= 0 && value < count) return true;
    report_error(inst, format, value);
    return false;
}

}  // namespace

int32_t stream_mode_init(mpgdmux_instance* inst, const mpgdmux_sm_init_settings* settings) {
    if (!settings) {
        report_error(inst, "Invalid mpgdmux_sm_init_settings paramater");
        return 1;
    }
    if (!settings->input) {
        report_error(inst, "Invalid input bufstream parameter");
        return 1;
    }
    // Stream mode uses the catalogue of program 0 for its outputs: an open
    // file's catalogue must not be overwritten, nor its parsers left behind.
    if (inst->source_open) {
        report_error(inst, "A file is already open");
        return 1;
    }
    stream_mode_state& sm = inst->sm;
    inst->streaming_mode = 1;
    std::memcpy(&sm.settings, settings, sizeof sm.settings);
    reset_parser(inst);
    sm.available = 0;
    sm.settings.input->aux_message = input_message;
    sm.settings.input->owner = inst;
    inst->unbounded_video_pes = 0;

    const int32_t kind = settings->system_stream_type;
    if (kind < 0) {
        sm.state = stream_mode_phase::detecting;
        return 0;
    }
    set_kind(inst, kind);
    if (kind > SYSTEM_STREAM_PVA) {
        report_error(inst, "Invalid system_stream_type setting (%d)", kind);
        return 1;
    }
    sm.min_bytes = min_bytes_of_kind(kind);
    if (select_routines(inst) != 0) return 1;
    sm.state = stream_mode_phase::demultiplexing;
    return 0;
}

int32_t stream_mode_add_stream(mpgdmux_instance* inst, const mpgdmux_sm_stream_settings* settings) {
    if (!settings) {
        report_error(inst, "Invalid mpgdmux_sm_stream_settings paramater");
        return 1;
    }
    if (!settings->output) {
        report_error(inst, "Invalid output bufstream parameter");
        return 1;
    }
    stream_mode_state& sm = inst->sm;
    if (sm.stream_count >= MAX_STREAMS) {
        report_error(inst, "Maximum number of streams have already been added");
        return 1;
    }
    if (inst->source_open) {
        report_error(inst, "A file is already open");
        return 1;
    }
    // The values index the route tables.
    if (!valid_route_value(inst, "Invalid pid %d in mpgdmux_sm_stream_settings (0 to 8191)", settings->pid,
                           PID_COUNT) ||
        !valid_route_value(inst, "Invalid stream_id %d in mpgdmux_sm_stream_settings (0 to 255)",
                           settings->stream_id, STREAM_ID_COUNT) ||
        !valid_route_value(inst, "Invalid substream_id %d in mpgdmux_sm_stream_settings (0 to 255)",
                           settings->substream_id, STREAM_ID_COUNT))
        return 1;
    // Stream mode delivers by copy: the demux runs inside the host's feeding
    // call, and no consumer could pull records that point into the input.
    bufstream* out = settings->output;
    int32_t copy_limit = out->query_delivery ? out->query_delivery(out) : 0;
    if (copy_limit == 0) {
        report_error(inst, "Pull delivery is not available in streaming mode: query_delivery returned 0");
        return 1;
    }

    const int32_t k = sm.stream_count;
    const route_entry route{1, 0, uint8_t(k), 0};
    mpgdmux_parser* p = &sm.parser;
    if (settings->pid != 0) p->pid_table[settings->pid] = route;
    if (settings->stream_id != 0) p->stream_id_table[settings->stream_id] = route;
    if (settings->stream_id == 0xbd || settings->stream_id == 0xbf) p->substream_table[settings->substream_id] = route;

    stream_record& s = stream_at(inst, 0, k);
    s.info.pid = settings->pid;
    s.info.stream_id = uint8_t(settings->stream_id);
    s.info.substream_id = uint8_t(settings->substream_id);
    s.out_bufstream = out;
    s.copy_limit = copy_limit;
    sm.stream_count = k + 1;
    return 0;
}

int32_t stream_mode_done(mpgdmux_instance* inst, int32_t discard) {
    stream_mode_state& sm = inst->sm;
    mpgdmux_parser* p = &sm.parser;
    if (discard == 0 && sm.state == stream_mode_phase::demultiplexing && inst->demux_routine) {
        p->error = 0;
        p->end_of_data = 0;
        sm.draining = 1;
        while (sm.available > 0 && !p->error && !p->end_of_data) {
            int32_t before = sm.available;
            if (feed(inst, true) != 0) break;
            if (sm.available == before) break;
        }
    }
    // The end of the stream: what is cut by it, and the counts of the warnings past their cap.
    if (sm.state == stream_mode_phase::demultiplexing && inst->demux_routine) {
        if (discard == 0)
            warn_end_of_source(inst, p);
        else
            warn_counts(inst, p);
    }
    // The session ends whole: the next init starts with no streams, routes
    // or bytes of this one.
    for (int32_t k = 0; k < sm.stream_count && k < MAX_STREAMS; ++k) {
        stream_record& s = stream_at(inst, 0, k);
        std::memset(static_cast<void*>(&s), 0, sizeof s);
    }
    std::memset(static_cast<void*>(&sm), 0, sizeof sm);
    inst->file.info.system_stream_type = 0;
    inst->unbounded_video_pes = 0;
    inst->ts_extra_bytes = 0;
    inst->demux_routine = nullptr;
    inst->next_byte = nullptr;
    inst->next_u16 = nullptr;
    inst->next_u32 = nullptr;
    inst->skip_bytes = nullptr;
    inst->streaming_mode = 0;
    return 0;
}

extern "C" int32_t input_message(bufstream* bs, int32_t, int32_t id, void* record, int32_t) {
    if (!bs || !bs->owner) return -1;
    auto* inst = static_cast<mpgdmux_instance*>(bs->owner);
    stream_mode_state& sm = inst->sm;
    // The input was replaced by another one, or stream mode has ended.
    if (!inst->streaming_mode || sm.settings.input != bs) return -1;
    if (sm.parser.error) return -1;
    if (id != AUX_PACKET_INFO) return 0;
    if (!record) return -1;
    int32_t added = 0;
    std::memcpy(&added, static_cast<const uint8_t*>(record) + offsetof(packet_info, size), sizeof added);
    if (added < 0 || int64_t(sm.available) + added > 0x7fffffff) return -1;
    sm.available += added;
    if (sm.state == stream_mode_phase::detecting && detect_container(inst) != 0) return -1;
    if (sm.state == stream_mode_phase::demultiplexing && feed(inst, false) != 0) return -1;
    return 0;
}

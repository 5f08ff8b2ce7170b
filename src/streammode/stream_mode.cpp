#include "streammode/stream_mode.h"

#include <cstddef>
#include <cstring>

#include "core/id3_layout.h"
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
    sm.leading_tags_passed = 0;
    sm.tags_passed = 0;
    sm.tag_left = 0;
    sm.held_back = 0;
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

// Passes fed bytes over without delivering them; they keep their place in
// the stream's byte positions.
void pass_over(mpgdmux_instance* inst, int32_t count) {
    stream_mode_state& sm = inst->sm;
    bufstream* in = sm.settings.input;
    in->consume_bytes(in, count);
    sm.available -= count;
    sm.parser.position += count;
}

// Whether the bytes at the input's head begin MPEG audio or ADTS (12 ones).
bool audio_sync_ahead(mpgdmux_instance* inst) {
    bufstream* in = inst->sm.settings.input;
    const uint8_t* b = inst->sm.available >= 2 ? in->peek_bytes(in, 2) : nullptr;
    return b && b[0] == 0xff && (b[1] & 0xf0) == 0xf0;
}

// The ID3v2 tags in front of an elementary stream (or of one to be
// detected), passed over as their bytes come, so that a large tag (cover
// art) is not held. Once the first bytes are no tag, MPEG audio keeps its
// last bytes back for a possible ID3v1 block. draining: no more bytes will
// come. 0 done or waiting, 1 failure.
int32_t pass_leading_tags(mpgdmux_instance* inst, bool draining) {
    stream_mode_state& sm = inst->sm;
    bufstream* in = sm.settings.input;
    for (;;) {
        if (sm.tag_left > 0) {
            const int32_t pass = sm.tag_left < sm.available ? int32_t(sm.tag_left) : sm.available;
            if (pass > 0) pass_over(inst, pass);
            sm.tag_left -= pass;
            if (sm.tag_left > 0) return 0;
        }
        int64_t tag = -1;
        if (sm.tags_passed < MAX_TAGS_IN_A_ROW && sm.available >= 3) {
            const uint8_t* b = in->peek_bytes(in, 3);
            if (!b) return 1;
            const bool may_be_tag = b[0] == 'I' && b[1] == 'D' && b[2] == '3';
            if (may_be_tag && sm.available < ID3V2_HEADER_BYTES && !draining) return 0;
            if (may_be_tag && sm.available >= ID3V2_HEADER_BYTES) {
                if (!(b = in->peek_bytes(in, ID3V2_HEADER_BYTES))) return 1;
                tag = id3v2_tag_bytes(b);
            }
        } else if (sm.tags_passed < MAX_TAGS_IN_A_ROW && !draining) {
            return 0;
        }
        if (tag < 0) break;
        sm.tag_left = tag;
        ++sm.tags_passed;
    }
    sm.leading_tags_passed = 1;
    if (audio_sync_ahead(inst)) sm.held_back = ID3V1_BYTES;
    return 0;
}

// At the drain: the bytes held back are given to the routine unless they are
// an ID3v1 block, which is left out of the audio.
void release_held_back(mpgdmux_instance* inst) {
    stream_mode_state& sm = inst->sm;
    if (sm.held_back == 0) return;
    bufstream* in = sm.settings.input;
    const uint8_t* all = sm.available >= sm.held_back ? in->peek_bytes(in, sm.available) : nullptr;
    if (!all || !is_id3v1_block(all + sm.available - sm.held_back)) sm.held_back = 0;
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
    // Only an elementary stream can begin with tags.
    if (kind != SYSTEM_STREAM_ES) sm.leading_tags_passed = 1;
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
        if (!sm.leading_tags_passed) pass_leading_tags(inst, true);
        release_held_back(inst);
        while (sm.available > sm.held_back && !p->error && !p->end_of_data) {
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
    if (!sm.leading_tags_passed) {
        if (pass_leading_tags(inst, false) != 0) return -1;
        if (!sm.leading_tags_passed) return 0;
    }
    if (sm.state == stream_mode_phase::detecting && detect_container(inst) != 0) return -1;
    if (sm.state == stream_mode_phase::demultiplexing && feed(inst, false) != 0) return -1;
    return 0;
}

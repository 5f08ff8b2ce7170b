// The index build: one sequential pass over a transport stream with a private
// reader. Per packet: a header decode, a PID table lookup, and for the PES
// starts of indexed PIDs the time stamps (and, for video, the picture search).
#include "index/index_build.h"

#include <cstring>

#include "core/bytes.h"
#include "core/pes_packet.h"
#include "core/resources.h"
#include "core/source_time.h"
#include "core/ts_packet.h"
#include "core/ts_sync.h"
#include "index/avc_access_unit.h"
#include "index/avc_state.h"
#include "index/hevc_access_unit.h"
#include "index/index_store.h"
#include "index/pes_header_collect.h"
#include "index/picture_search.h"
#include "index/video_entries.h"
#include "input/read_buffer.h"
#include "input/segment_list.h"

namespace {

struct pid_slot {
    stream_record* stream;  // receives the PID's entries
    uint16_t header;        // the PID's PES header in index_build::headers
    uint8_t indexed;
    uint8_t video;
    uint8_t header_pending;  // that header is being collected
};

struct index_build {
    mpgdmux_parser reader;
    pid_slot pids[PID_COUNT];
    index_pes_header* headers;  // one per indexed PID
    int32_t parse_video;
};

void reset_entry(index_entry& entry, int64_t position) {
    entry.packet_pos = position;
    entry.pts = -1;
    entry.dts = -1;
    entry.picture_type = 0;
    entry.temporal_reference = 0xFFFF;
    entry.picture_flags = 0;
}

// Fills the PID table from the catalogue; prepares the video streams.
int32_t prepare_streams(mpgdmux_instance* inst, index_build& build, int32_t parse_video) {
    build.parse_video = parse_video;
    int32_t streams = 0;
    for (int p = 0; p < inst->file.info.num_programs && p < MAX_PROGRAMS; ++p)
        streams += inst->programs[p].info.num_streams < MAX_STREAMS ? inst->programs[p].info.num_streams : MAX_STREAMS;
    build.headers = static_cast<index_pes_header*>(host_alloc_zeroed(inst, uint32_t(streams > 0 ? streams : 1) *
                                                                             uint32_t(sizeof(index_pes_header))));
    if (!build.headers) return 1;
    uint16_t headers = 0;
    for (int p = 0; p < inst->file.info.num_programs && p < MAX_PROGRAMS; ++p) {
        program_record& program = inst->programs[p];
        for (int s = 0; s < program.info.num_streams && s < MAX_STREAMS; ++s) {
            stream_record& stream = program.streams[s];
            // The last build released the assembly buffers, so no search can
            // still be pending: a search left open there must not take the first
            // packets of this pass for the rest of that build's last PES packet.
            stream.index.picture_state = PICTURE_DONE;
            stream.index.handover.waiting = 0;
            stream.index.handover.tail_size = 0;
            if (stream.info.pid < 0 || stream.info.pid >= PID_COUNT) continue;
            pid_slot& slot = build.pids[stream.info.pid];
            if (!slot.indexed) slot.header = headers++;
            slot.indexed = 1;
            slot.stream = &stream;
            // HEVC has no stream kind of its own; its program map entry names it.
            const bool hevc = stream.info.stream_type == STREAM_TYPE_HEVC;
            if (stream.info.stream_kind != STREAM_KIND_VIDEO && !hevc) continue;
            slot.video = 1;
            if (!parse_video) continue;
            if (hevc) {
                if (!stream.index.hevc) {
                    stream.index.hevc = static_cast<hevc_stream_state*>(host_alloc(inst, sizeof(hevc_stream_state)));
                    if (!stream.index.hevc) return 1;
                }
                hevc_reset_stream(*stream.index.hevc);
                stream.index.video_syntax = VIDEO_SYNTAX_HEVC;
                continue;
            }
            if (!stream.index.avc) {
                stream.index.avc = static_cast<avc_stream_state*>(host_alloc(inst, sizeof(avc_stream_state)));
                if (!stream.index.avc) return 1;
            }
            avc_reset_stream(*stream.index.avc);
        }
    }
    return 0;
}

// The PES packet whose header was collected begins: its entry is recorded at
// once, or (video) its payload from body on is handed to the picture search.
int32_t pes_started(mpgdmux_instance* inst, stream_record& stream, index_pes_header& header, bool examine,
                    const uint8_t* body, int32_t size) {
    stream_index_part& index = stream.index;
    pes_header_end(header);
    if (examine) {
        int32_t failed = video_pes_start(inst, stream, header.started, body, size);
        video_keep_tail(index, body, size);
        return failed;
    }
    index.building = header.started;
    return append_index_entry(inst, index, index.building);
}

// The source ended inside a PES header: what it gave is that PES start's.
int32_t finish_headers(mpgdmux_instance* inst, index_build& build) {
    for (pid_slot& slot : build.pids) {
        if (!slot.header_pending) continue;
        slot.header_pending = 0;
        if (pes_started(inst, *slot.stream, build.headers[slot.header], build.parse_video && slot.video, nullptr, 0))
            return 1;
    }
    return 0;
}

// Ends the build for every stream. When the source was read to its end, a
// first field still waiting for its second one is recorded: its picture is
// known, and no later PES start will record it. Returns 1 when that fails.
int32_t finish_streams(mpgdmux_instance* inst, bool complete) {
    int32_t failed = 0;
    for (int p = 0; p < inst->file.info.num_programs && p < MAX_PROGRAMS; ++p) {
        program_record& program = inst->programs[p];
        for (int s = 0; s < program.info.num_streams && s < MAX_STREAMS; ++s) {
            stream_index_part& index = program.streams[s].index;
            if (complete && !failed && index.avc && index.picture_state == PICTURE_AWAIT_NEXT) {
                if (append_index_entry(inst, index, index.building)) failed = 1;
                index.picture_state = PICTURE_DONE;
            }
            index.handover.waiting = 0;
            release_assembly(inst, index);
            host_free(inst, index.avc);
            index.avc = nullptr;
            host_free(inst, index.hevc);
            index.hevc = nullptr;
        }
    }
    return failed;
}

enum class loop_end { finished, failed, stopped };


// Bytes of a PES header that is being collected.
int32_t header_bytes(mpgdmux_instance* inst, pid_slot& slot, index_pes_header& header, bool examine,
                     const uint8_t* data, int32_t size) {
    int32_t used = pes_header_take(header, data, size);
    if (!pes_header_complete(header)) return 0;
    slot.header_pending = 0;
    return pes_started(inst, *slot.stream, header, examine, data + used, size - used);
}

// A packet with payload_unit_start_indicator (payload: size bytes after the
// adaptation field). Returns 1 on failure.
int32_t unit_start_packet(mpgdmux_instance* inst, const mpgdmux_parser& reader, pid_slot& slot,
                          index_pes_header& header, bool examine, const uint8_t* payload, int32_t size,
                          int64_t position) {
    stream_record& stream = *slot.stream;
    stream_index_part& index = stream.index;
    // A PES start whose header never ended (the next one came first) is
    // recorded with the time stamps that were read.
    if (slot.header_pending) {
        slot.header_pending = 0;
        if (pes_started(inst, stream, header, examine, payload, 0)) return 1;
    }
    index_entry started;
    reset_entry(started, position);
    if (size < 3 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) {
        if (examine) return video_false_start(inst, stream, started);
        index.building = started;
        return 0;
    }
    pes_header_begin(header, started, source_pts_offset(inst, &reader));
    slot.header_pending = 1;
    return header_bytes(inst, slot, header, examine, payload, size);
}

// One transport packet of an indexed PID. Returns 1 on failure.
int32_t index_packet(mpgdmux_instance* inst, index_build& build, pid_slot& slot, const uint8_t* packet,
                     int64_t position, bool parse_video) {
    const bool examine = parse_video && slot.video;
    const uint32_t header = be32(packet);
    const bool unit_start = ts_payload_unit_start(header);
    // Most packets: the rest of a PES packet that nothing looks into.
    if (!unit_start && !slot.header_pending && !examine) return 0;
    int32_t offset = TS_HEADER_BYTES;
    if (ts_has_adaptation_field(header)) offset += 1 + packet[TS_HEADER_BYTES];
    if (offset > TS_PACKET_BYTES) offset = TS_PACKET_BYTES;
    const uint8_t* payload = packet + offset;
    const int32_t size = TS_PACKET_BYTES - offset;
    if (unit_start)
        return unit_start_packet(inst, build.reader, slot, build.headers[slot.header], examine, payload, size,
                                 position);
    // The rest of a header cut by the end of the PES start's packet.
    if (slot.header_pending) return header_bytes(inst, slot, build.headers[slot.header], examine, payload, size);

    // Feeds a pending picture search.
    stream_record& stream = *slot.stream;
    stream_index_part& index = stream.index;
    int32_t failed = index.picture_state == PICTURE_DONE ? 0 : video_payload(inst, stream, payload, size);
    video_keep_tail(index, payload, size);
    return failed;
}

loop_end packet_loop(mpgdmux_instance* inst, index_build& build) {
    const bool parse_video = build.parse_video != 0;
    mpgdmux_parser& r = build.reader;
    const int32_t period = TS_PACKET_BYTES + (inst->ts_extra_bytes == TS_TIME_CODE_BYTES ? TS_TIME_CODE_BYTES : 0);
    const int64_t total = inst->total_size;
    const int64_t file_size = inst->file.info.file_size;
    int32_t last_percent = 0;
    int64_t next_check = 0;  // below it the percentage needs no division

    // The window made to hold n bytes from cur where the source has them
    // (refilled, keeping the unread bytes); the bytes held, or -1 on an error.
    auto hold = [&](int64_t n) -> int64_t {
        int64_t have = r.cur && r.window_end > r.cur ? r.window_end - r.cur : 0;
        while (have < n && r.position + have < total) {
            refill_window(inst, &r, int32_t(have));
            if (r.error) return -1;
            int64_t now = r.window_end - r.cur;
            if (r.end_of_data || now <= have) break;
            have = now;
        }
        return have;
    };
    // Where the file that the reader is in ends (the source's end for one file).
    auto file_end = [&]() -> int64_t {
        if (!inst->segments || r.segment_index < 0 || r.segment_index >= inst->segment_count) return total;
        return inst->segments[r.segment_index].last + 1;
    };
    // Bytes held from cur, but none of the next file of a file list (which
    // the window cannot hold together with these).
    auto hold_in_file = [&](int64_t n) -> int64_t {
        const int64_t left = file_end() - r.position;
        return hold(left > 0 && left < n ? left : n);
    };
    const int32_t extra = period - TS_PACKET_BYTES;
    // What a search for a lost sync byte may look at past its first candidate.
    const int64_t search_bytes = 2 * int64_t(period) + 5;
    const int64_t next_sync = period + extra;  // from a packet's start, the sync byte of the next one

    for (;;) {
        // The packet that starts at cur is in step when its sync byte lies
        // extra bytes on, whatever the bytes before it (a time stamp) hold,
        // and the next packet's sync byte follows a period later (or the
        // source ends first): a packet cut short takes no byte of the next
        // one for its own, which then is found by the search instead of
        // being lost. (A start that is 0x47 itself is left to ts_in_step below;
        // before the first read cur and window_end are both null.)
        if (r.window_end - r.cur > next_sync && r.cur[extra] == TS_SYNC_BYTE &&
            r.cur[next_sync] == TS_SYNC_BYTE && (extra == 0 || r.cur[0] != TS_SYNC_BYTE)) {
            r.cur += extra;
            r.position += extra;
        } else {
            int64_t have = hold(period);
            if (have < 0) return loop_end::failed;
            if (have <= next_sync) have = hold_in_file(next_sync + 1);
            if (have < 0) return loop_end::failed;
            const bool confirmed = have > next_sync ? r.cur[next_sync] == TS_SYNC_BYTE : r.position + have >= file_end();
            if (confirmed && ts_in_step(r.cur, have, extra)) {
                r.cur += extra;
                r.position += extra;
            } else {
                bool found = false;
                while (!found) {
                    have = hold(search_bytes);
                    if (have < 0) return loop_end::failed;
                    if (have == 0) return loop_end::finished;
                    const bool ends = r.position + have >= total;
                    const ts_sync_search search =
                        ts_search_sync(ts_bytes_in_memory{r.cur, have, ends}, extra, TS_NO_SEARCH_LIMIT);
                    r.cur += search.at;
                    r.position += search.at;
                    if (search.result == ts_sync_search::none) return loop_end::finished;
                    found = search.result == ts_sync_search::found;
                }
            }
            // The packet's 188 bytes.
            have = r.window_end - r.cur;
            if (have < TS_PACKET_BYTES) have = hold(TS_PACKET_BYTES);
            if (have < 0) return loop_end::failed;
            if (have < TS_PACKET_BYTES) return loop_end::finished;  // a truncated last packet
        }

        const uint8_t* packet = r.cur;
        const int64_t position = r.position;
        pid_slot& slot = build.pids[ts_pid(be32(packet))];
        if (slot.indexed && index_packet(inst, build, slot, packet, position, parse_video)) return loop_end::failed;

        // To the start of the next packet.
        r.cur += TS_PACKET_BYTES;
        r.position += TS_PACKET_BYTES;

        int64_t after = position + period < file_size ? position + period : file_size;
        if (file_size > 0 && after >= next_check) {
            int32_t percent = int32_t(double(after) / double(file_size) * 100.0);
            if (percent != last_percent) {
                if (inst->prg_printf_ex(inst->user, percent, "index %d percent complete", percent))
                    return loop_end::stopped;
                last_percent = percent;
                // The percentage cannot change before this position (two bytes
                // of margin for the rounding of the division).
                next_check = (int64_t(percent) + 1) * (file_size / 100) - 2;
            }
        }
    }
}

}  // namespace

int32_t build_index(mpgdmux_instance* inst, int32_t parse_video) {
    auto* build = static_cast<index_build*>(host_alloc_zeroed(inst, sizeof(index_build)));
    if (!build) {
        report_error(inst, "Unable to create transport stream index");
        return 1;
    }
    mpgdmux_parser_settings settings;
    std::memset(&settings, 0, sizeof settings);
    if (create_parser_reader(inst, &build->reader, &settings, read_unit::bytes)) {
        host_free(inst, build);
        return 1;
    }

    loop_end end = loop_end::failed;
    if (prepare_streams(inst, *build, parse_video) == 0) {
        seek_parser(inst, &build->reader, 0);
        if (!build->reader.error && !build->reader.end_of_data) end = packet_loop(inst, *build);
    }

    if (end == loop_end::finished && finish_headers(inst, *build)) end = loop_end::failed;
    release_parser_reader(inst, &build->reader);
    host_free(inst, build->headers);
    host_free(inst, build);
    if (finish_streams(inst, end == loop_end::finished)) end = loop_end::failed;
    if (end == loop_end::failed) report_error(inst, "Unable to create transport stream index");
    return end == loop_end::finished ? 0 : 1;
}

// Time stamp measurement of the files of an MZL list, and the PTS offsets
// that join them on one time line.
#include "core/resources.h"
#include "demux/run_routine.h"
#include "input/message_name.h"
#include "input/read_buffer.h"
#include "input/segment_list.h"
#include "sources/mzl_list.h"

namespace {

constexpr int32_t FIRST_PTS_SAMPLES = 10;
// Step used when a file shows no two successive time stamps: one 90 kHz tick.
constexpr int64_t SMALLEST_STEP = 300;

// Smallest positive step between successive time stamps of one run of reading.
struct step_meter {
    int64_t previous = -1;
    int64_t smallest = 0;
    void restart() { previous = -1; }
    void add(int64_t pts) {
        if (previous >= 0) {
            const int64_t step = pts > previous ? pts - previous : previous - pts;
            if (step > 0 && (smallest == 0 || step < smallest)) smallest = step;
        }
        previous = pts;
    }
};

bool stopped(const mpgdmux_parser* p) { return p->error || p->end_of_data; }

// The file the parser sees could not be read (a read that gave nothing
// where the size promised bytes): say which one.
int32_t unreadable(mpgdmux_instance* inst) {
    const segment_entry& file = inst->segments[0];
    message_name shown;
    report_error(inst, "Unable to read file %s", name_for_message(file.name, file.wide, &shown));
    return 1;
}

struct video_stream {
    int32_t program;
    int32_t stream;
};

bool find_video(const mpgdmux_instance* inst, video_stream* out) {
    for (int32_t p = 0; p < inst->file.info.num_programs && p < MAX_PROGRAMS; ++p) {
        const program_record& program = inst->programs[p];
        for (int32_t s = 0; s < program.info.num_streams && s < MAX_STREAMS; ++s) {
            const stream_info_struct& info = program.streams[s].info;
            if (info.stream_kind == STREAM_KIND_VIDEO && (info.stream_id != 0 || info.pid != 0)) {
                out->program = p;
                out->stream = s;
                return true;
            }
        }
    }
    return false;
}

void route_video(mpgdmux_instance* inst, mpgdmux_parser* parser, const video_stream& video) {
    const stream_info_struct& info = inst->programs[video.program].streams[video.stream].info;
    const route_entry route{1, uint8_t(video.program), uint8_t(video.stream), 0};
    if (info.pid != 0 && info.pid < PID_COUNT) {
        parser->pid_table[info.pid] = route;
    } else {
        parser->stream_id_table[info.stream_id] = route;
    }
}

// The instance seen as segment `index` alone, and back.
struct list_view {
    segment_entry* segments;
    int32_t count;
    int64_t total_size;
    int64_t start, last;  // of the viewed entry

    void show(mpgdmux_instance* inst, int32_t index) {
        segment_entry& e = segments[index];
        start = e.start;
        last = e.last;
        e.start = 0;
        e.last = e.size - 1;
        inst->segments = &e;
        inst->segment_count = 1;
        inst->total_size = e.size;
    }
    void unshow(int32_t index) {
        segments[index].start = start;
        segments[index].last = last;
    }
    void restore(mpgdmux_instance* inst) const {
        inst->segments = segments;
        inst->segment_count = count;
        inst->total_size = total_size;
        inst->file_list_source = 1;
    }
};

int32_t measure_one(mpgdmux_instance* inst, mpgdmux_parser* parser, const video_stream& video, pts_range* range) {
    const mpgdmux_parser_settings none{};
    if (create_parser_reader(inst, parser, &none, read_unit::bytes) != 0) return 1;
    route_video(inst, parser, video);
    const int32_t result = find_pts_range(inst, parser, range);
    release_parser_reader(inst, parser);
    return result;
}

}  // namespace

int32_t find_pts_range(mpgdmux_instance* inst, mpgdmux_parser* parser, pts_range* range) {
    step_meter steps;
    if (!inst->demux_routine) return 1;  // the routine selection installs one for every kind
    seek_parser(inst, parser, 0);
    if (parser->error) return unreadable(inst);

    int64_t first = -1;
    for (int32_t seen = 0; seen < FIRST_PTS_SAMPLES && !stopped(parser);) {
        const int32_t result = run_demux_routine(inst, parser, nullptr);
        if (parser->pts >= 0) {
            if (first < 0 || parser->pts < first) first = parser->pts;
            steps.add(parser->pts);
            ++seen;
        }
        if (result != 0) break;
    }
    if (first < 0) {
        if (parser->error) return unreadable(inst);
        report_error(inst, "First PTS not found in MZL file");
        return 1;
    }

    // The last time stamp: read the end of the file, and when it shows none,
    // the stretch before it, a quarter of a buffer longer each time.
    const int64_t size = inst->total_size;
    const int64_t capacity = parser->buffer->capacity;
    int64_t window = capacity < size ? capacity : size;
    int64_t last = -1;
    for (;;) {
        seek_parser(inst, parser, size - window);
        steps.restart();
        while (!stopped(parser)) {
            const int32_t result = run_demux_routine(inst, parser, nullptr);
            if (parser->pts >= 0) {
                steps.add(parser->pts);
                if (parser->pts > last) {
                    last = parser->pts;
                    parser->stop_position = 0;
                }
            }
            if (result != 0) break;
        }
        if (last >= 0 || window >= size || parser->error) break;
        parser->stop_position = size - window;
        window += capacity / 4;
        if (window > size) window = size;
    }
    parser->stop_position = 0;
    if (last <= 0) {
        // Time stamps that never rise above 0 place the file nowhere on the time line.
        if (parser->error) return unreadable(inst);
        report_error(inst, "Last PTS not found in MZL file");
        return 1;
    }
    range->first = first;
    range->last = last;
    range->frame_period = steps.smallest;
    return 0;
}

int32_t measure_mzl_list(mpgdmux_instance* inst) {
    video_stream video{};
    if (!find_video(inst, &video)) {
        report_error(inst, "Unable to find a video stream in MZL file");
        return 1;
    }
    list_view view{inst->segments, inst->segment_count, inst->total_size, 0, 0};
    auto* parser = static_cast<mpgdmux_parser*>(host_alloc_zeroed(inst, uint32_t(sizeof(mpgdmux_parser))));
    if (!parser) {
        report_error(inst, "Unable to create a bitstream buffer");
        return 1;
    }
    // A parser sees one file at a time, without offsets.
    inst->file_list_source = 0;

    int64_t line_end = 0;     // last PTS of the previous file on the joined time line
    int64_t previous_step = 0;
    for (int32_t i = 0; i < view.count; ++i) {
        pts_range range{};
        view.show(inst, i);
        const int32_t result = measure_one(inst, parser, video, &range);
        view.unshow(i);
        if (result != 0) {
            view.restore(inst);
            host_free(inst, parser);
            return 1;
        }
        // Each file starts one frame period after the previous file's last
        // picture, so the joined time line never repeats a time stamp.
        int64_t start = 0;
        if (i > 0) {
            const int64_t step =
                previous_step > 0 ? previous_step : (range.frame_period > 0 ? range.frame_period : SMALLEST_STEP);
            start = line_end + step;
        }
        view.segments[i].pts_offset = start - range.first;
        line_end = start + (range.last - range.first);
        previous_step = range.frame_period;
    }
    view.restore(inst);
    host_free(inst, parser);
    return 0;
}

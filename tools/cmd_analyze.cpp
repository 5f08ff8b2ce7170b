// mpgdmux analyze FILE: what a recording holds, measured over the whole
// file. A transport stream is read twice: the index (PES starts, pictures)
// and then every record of every stream; other sources once. What the
// command knows about damage and PSI changes it learns from the library's
// warnings, so that it reads no packet itself.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_report.h"
#include "cli_common.h"
#include "cli_host.h"
#include "commands.h"
#include "first_frames.h"
#include "mpgdmux.h"
#include "run_signals.h"
#include "stream_outputs.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux analyze FILE [--json] [--html REPORT] [settings]\n"
                 "\n"
                 "Reads every stream of FILE through and reports what it holds: per stream\n"
                 "records, bytes, PES packets, time stamps, duration, bitrate and the\n"
                 "largest bitrate over one second, continuity gaps and time stamp jumps,\n"
                 "for video of a transport stream its pictures (I, P, B) and GOPs; the PSI\n"
                 "versions met in the file and the library's warnings.\n"
                 "\n"
                 "  --json          print the analysis as one JSON document\n"
                 "  --html REPORT   also write a self-contained HTML report with charts\n"
                 "\n"
                 "settings:\n");
    print_settings_help(out);
}

struct analyze_options {
    const char* name = nullptr;
    const char* html = nullptr;
    bool json = false;
    mpgdmux_settings settings{};
};

// 0 parsed, 1 help printed, 2 usage error (reported).
int parse_options(int argc, char** argv, analyze_options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 1;
        }
        if (!std::strcmp(a, "--json")) {
            o->json = true;
        } else if (!std::strcmp(a, "--html")) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "mpgdmux analyze: --html needs the name of the report to write\n");
                return 2;
            }
            o->html = argv[++i];
        } else if (int used = parse_settings_flag(argc, argv, i, &o->settings)) {
            if (used < 0) return 2;
            i += used - 1;
        } else if (a[0] == '-' && a[1]) {
            unknown_option("analyze", a);
            return 2;
        } else if (!o->name) {
            o->name = a;
        } else {
            std::fprintf(stderr, "mpgdmux analyze: one file only\n");
            return 2;
        }
    }
    if (!o->name) {
        usage(stderr);
        return 2;
    }
    return 0;
}

// The warnings go to the report only while the records are read: the
// index build reads the same bytes again.
struct warning_collector {
    analysis_report* report = nullptr;
    bool on = false;
    static void take(void* context, const char* line) {
        auto* c = static_cast<warning_collector*>(context);
        if (c->on) c->report->add_warning(line);
    }
};

// Each record the null sink counted goes on to its stream's measures.
struct record_analysis {
    analysis_report* report = nullptr;
    const stream_output* first = nullptr;  // outputs[0]: a stream's index is its output's
    static void observe(void* context, const stream_output& o, const packet_info& r) {
        auto* a = static_cast<record_analysis*>(context);
        const int32_t index = int32_t(&o - a->first);
        if (a->report->streams[size_t(index)].add_record(r.packet_position, r.pts, r.size,
                                                         (r.flags & PACKET_PES_START) != 0))
            a->report->add_marker(marker::type::jump, r.packet_position, index);
    }
};

// The catalogue's streams, each to be measured.
bool list_streams(mpgdmux_instance* inst, message_log& messages, analysis_report* r) {
    for (int32_t p = 0; p < r->file.num_programs; ++p) {
        program_info_struct program;
        if (messages.settle(mpegDemuxGetProgramInfo(inst, &program, p) != 0)) return false;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct info;
            if (messages.settle(mpegDemuxGetStreamInfo(inst, &info, p, s) != 0)) return false;
            r->streams.emplace_back(p, s, program.program_number, info, r->file.file_size);
        }
    }
    // Some streams are named after what their first frame shows.
    const first_frames frames = read_first_frames(inst, r->file, &messages.held);
    for (stream_analysis& s : r->streams) s.frame = frames.of(s.program, s.stream);
    return true;
}

// The transport stream's index, with the pictures examined. A source the
// index cannot be built for is still analysed, without pictures. False when
// a signal stopped the build.
bool read_index(mpgdmux_instance* inst, cli_host& host, analysis_report* r) {
    host.bar.label = "analyze (index)";
    const int result = mpegDemuxCreateIndex(inst, 1);
    host.bar.clear();
    if (result != 0 && host.stop && *host.stop) return false;
    if (result != 0) {
        host.messages.show();
        std::fprintf(stderr, "mpgdmux analyze: the index could not be built; no pictures or GOPs are reported\n");
        mpegDemuxFreeIndex(inst);
        return true;
    }
    host.messages.drop();
    r->indexed = true;
    for (stream_analysis& s : r->streams) s.read_index(inst);
    return true;
}

// Every record of every stream through one parser in copy delivery, into
// the null sink as demux --null takes them.
bool read_records(mpgdmux_instance* inst, cli_host& host, warning_collector& collector, analysis_report* r) {
    message_log& messages = host.messages;
    host.bar.label = "analyze";
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    ps.flags = PARSER_PES_STARTS;  // each PES packet's first record marked, for the count
    const int32_t parser = mpegDemuxNewParser(inst, &ps);
    if (messages.settle(parser == 0)) return false;
    std::vector<stream_output> outputs(r->streams.size());
    record_analysis analysis{r, outputs.data()};
    output_run run;
    run.observe = record_analysis::observe;
    run.context = &analysis;
    bool ok = true;
    for (size_t i = 0; i < outputs.size() && ok; ++i) {
        stream_output& o = outputs[i];
        o.program = r->streams[i].program;
        o.stream = r->streams[i].stream;
        attach_output(&o, &run, output_sink::null, false);
        mpgdmux_stream_settings ss{o.program, o.stream, &o.bs};
        ok = !messages.settle(mpegDemuxAddStream(inst, parser, &ss) != 0);
    }
    collector.on = true;
    if (ok) ok = !messages.settle(mpegDemuxSeek(inst, parser, 0) == 1);
    int64_t done = 0;
    for (int32_t previous = 0; ok;) {
        const int32_t n = mpegDemuxPush(inst, parser);
        const push_result said = push_result_of(n, previous);
        if (said == push_result::failed) {
            messages.show();
            ok = false;
            break;
        }
        messages.drop();
        if (said == push_result::end) break;
        if (host.stop && *host.stop) {
            ok = false;
            break;
        }
        previous = n;
        done += n;
        if (r->file.file_size > 0) host.bar.show(int(done * 100 / r->file.file_size));
    }
    mpegDemuxFreeParser(inst, parser);  // the library's closing counts come here
    collector.on = false;
    host.bar.clear();
    for (stream_analysis& s : r->streams) s.finish();
    r->settle_counts();
    return ok;
}

}  // namespace

int command_analyze(int argc, char** argv) {
    analyze_options o;
    if (int parsed = parse_options(argc, argv, &o)) return parsed == 1 ? 0 : 2;

    analysis_report report;
    report.name = o.name;
    warning_collector collector;
    collector.report = &report;
    signal_watch signals;
    cli_host host;
    host.messages.command = "analyze";
    host.stop = signals.flag();  // also stops the index build through the progress sink
    host.bar.enabled = isatty(STDERR_FILENO) != 0;
    host.warning = warning_collector::take;
    host.warning_context = &collector;
    mpgdmux_instance* inst = create_cli_instance(&o.settings, &host);
    if (!inst) return 1;
    int status = open_cli_source(inst, &host, "analyze", o.name, o.settings, &report.file);
    if (status == 0) {
        if (!list_streams(inst, host.messages, &report)) {
            status = 1;
        } else {
            const bool go_on = report.file.system_stream_type != SYSTEM_STREAM_TS || read_index(inst, host, &report);
            if (go_on && !read_records(inst, host, collector, &report) && !signals.caught()) {
                std::fprintf(stderr, "mpgdmux analyze: reading %s failed; nothing is reported\n", o.name);
                status = 1;
            }
        }
        mpegDemuxClose(inst);
    }
    mpegDemuxFree(inst);
    if (signals.caught()) {
        std::fprintf(stderr, "mpgdmux analyze: %s; nothing is reported\n", signal_reason(signals.caught()));
        return signal_exit_status(signals.caught());
    }
    if (status) return status;

    if (o.html && !write_analysis_html(o.html, report)) {
        report_write_failure("analyze", o.html, errno ? errno : EIO);
        std::remove(o.html);
        status = 1;
    }
    if (o.json)
        write_analysis_json(stdout, report);
    else
        write_analysis_text(stdout, report);
    if (!finish_stdout("analyze")) status = 1;
    return status;
}

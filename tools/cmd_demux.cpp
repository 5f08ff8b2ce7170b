// mpgdmux demux: writes the payload of selected streams to one file each,
// through the public API only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_host.h"
#include "commands.h"
#include "first_frames.h"
#include "folders.h"
#include "late_streams.h"
#include "mpgdmux.h"
#include "run_signals.h"
#include "stream_names.h"
#include "stream_outputs.h"
#include "warning_summary.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux demux FILE [-p PROGRAM -s STREAM ... | --all] [-o DIR] [options]\n"
                 "\n"
                 "Writes the payload of each selected stream to its own file in DIR (default .),\n"
                 "named by program, stream and kind, e.g. p0-s1-ac3.ac3. All selected streams\n"
                 "are read by one parser. The selections are checked before any file or\n"
                 "folder is made; a run that fails, or that Ctrl-C, SIGTERM or a closed\n"
                 "standard output ends (exit 130, 143, 141), removes the files and folders it\n"
                 "made. A stream that delivered nothing leaves no file (\"no data\"); a run in\n"
                 "which none delivered anything exits 1.\n"
                 "\n"
                 "  -p PROGRAM        program of the following -s options (default 0); with no\n"
                 "                    -s after it, every stream of the program\n"
                 "  -s STREAM         select stream STREAM of the current program (repeatable)\n"
                 "  --all             select every stream of every program (the default, but\n"
                 "                    for a DVD-Video title also the streams the title does not\n"
                 "                    play; not with -p or -s)\n"
                 "  -o DIR            output directory (created, with the folders above it,\n"
                 "                    if missing)\n"
                 "  --pull            pull delivery: records point into the library's window\n"
                 "                    (one parser per stream, so that each record has one owner)\n"
                 "  --packets         one line of JSON per delivered record on stdout\n"
                 "  --json            print the summary as one JSON document\n"
                 "  --null            write no files: copy delivery copies each payload into a\n"
                 "                    scratch area and discards it, pull delivery only counts\n"
                 "                    (one parser for all streams); prints the throughput\n"
                 "  --                end of the options: FILE follows, even if it begins with -\n"
                 "\n"
                 "settings:\n");
    print_settings_help(out);
}

// What the run prints and how it delivers, from the options.
struct run_state {
    bool packets = false;
    bool json = false;
    bool null_sink = false;
    progress_bar* bar = nullptr;
    int64_t file_size = 0;
    const volatile std::sig_atomic_t* stop = nullptr;  // set once a signal ends the run
};

[[gnu::noinline]] void print_packet(void*, const stream_output& o, const packet_info& r) {
    std::printf("{\"program\":%d,\"stream\":%d,\"packet_position\":%" PRId64 ",\"payload_position\":%" PRId64
                ",\"pts\":%" PRId64 ",\"size\":%d,\"flags\":%u",
                o.program, o.stream, r.packet_position, r.payload_position, r.pts, r.size, r.flags);
    std::printf(",\"header\":");
    json_hex(stdout, r.header, r.header_size < 32 ? r.header_size : 32);
    std::printf(",\"audio_payload_size\":%d}\n", r.audio_payload_size);
}

// One -s, or with stream WHOLE_PROGRAM a -p that no -s followed.
struct selection {
    int program;
    int stream;
};
constexpr int WHOLE_PROGRAM = -1;

double seconds_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct demux_options {
    const char* name = nullptr;
    std::string dir = ".";
    bool all = false, pull = false;
    std::vector<selection> wanted;
    mpgdmux_settings settings{};
    std::string prefix;  // before each file name: the streams of a later PMT version
};

// 0 parsed, 1 help printed, 2 usage error (reported).
int parse_options(int argc, char** argv, demux_options& d, run_state& run) {
    int32_t program = 0;
    bool program_open = false;  // a -p that no -s has followed yet
    bool options_ended = false;  // after "--" every argument is a FILE
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int32_t* v) {
            if (i + 1 >= argc || !parse_int32(argv[i + 1], v) || *v < 0) {
                std::fprintf(stderr, "mpgdmux demux: %s needs a number from 0\n", a.c_str());
                return false;
            }
            ++i;
            return true;
        };
        int32_t v = 0;
        if (options_ended || a.empty() || a[0] != '-' || a == "-") {
            if (d.name) {
                std::fprintf(stderr, "mpgdmux demux: more than one FILE\n");
                return 2;
            }
            d.name = argv[i];
        } else if (a == "--") {
            options_ended = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 1;
        } else if (a == "-p") {
            if (program_open) d.wanted.push_back({program, WHOLE_PROGRAM});
            if (!value(&program)) return 2;
            program_open = true;
        } else if (a == "-s") {
            if (!value(&v)) return 2;
            program_open = false;
            for (const selection& w : d.wanted) {
                if (w.program == program && w.stream == v) {
                    std::fprintf(stderr, "mpgdmux demux: stream %d of program %d is selected twice\n", v, program);
                    return 2;
                }
            }
            d.wanted.push_back({program, v});
        } else if (a == "--all") {
            d.all = true;
        } else if (a == "-o") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "mpgdmux demux: -o needs a directory\n");
                return 2;
            }
            d.dir = argv[++i];
        } else if (a == "--pull") {
            d.pull = true;
        } else if (a == "--packets") {
            run.packets = true;
        } else if (a == "--null") {
            run.null_sink = true;
        } else if (a == "--json") {
            run.json = true;
        } else if (int used = parse_settings_flag(argc, argv, i, &d.settings)) {
            if (used < 0) return 2;
            i += used - 1;
        } else {
            unknown_option("demux", a.c_str());
            return 2;
        }
    }
    if (program_open) d.wanted.push_back({program, WHOLE_PROGRAM});
    if (!d.name) {
        usage(stderr);
        return 2;
    }
    if (d.all && !d.wanted.empty()) {
        std::fprintf(stderr, "mpgdmux demux: --all selects every stream; give --all or -p and -s, not both\n");
        return 2;
    }
    if (run.json && (run.packets || run.null_sink)) {
        std::fprintf(stderr, "mpgdmux demux: --json prints the summary of written files; it does not go with %s\n",
                     run.packets ? "--packets (already JSON, one line per record)" : "--null");
        return 2;
    }
    return 0;
}

// Adds a stream unless it is chosen already (a -p alone may take in one that an -s named).
void choose(std::vector<selection>* chosen, selection w) {
    for (const selection& c : *chosen)
        if (c.program == w.program && c.stream == w.stream) return;
    chosen->push_back(w);
}

// Adds every stream of program p; when played_only, but those a DVD-Video
// title does not play, which go to *left_out.
void select_program(mpgdmux_instance* inst, int32_t p, bool played_only, std::vector<selection>* chosen,
                    std::vector<selection>* left_out) {
    program_info_struct pi;
    if (mpegDemuxGetProgramInfo(inst, &pi, p) != 0) return;
    for (int32_t s = 0; s < pi.num_streams; ++s) {
        stream_info_struct si;
        if (played_only && mpegDemuxGetStreamInfo(inst, &si, p, s) == 0 && (si.stream_flags & STREAM_FLAG_NOT_IN_TITLE))
            choose(left_out, {p, s});
        else
            choose(chosen, {p, s});
    }
}

// Says which streams a whole-program selection left out as not in the title.
void note_left_out(const std::vector<selection>& left_out, const std::vector<selection>& chosen,
                   const mpgdmux_settings& settings, const file_info_struct& file) {
    std::string list;
    size_t count = 0;
    for (const selection& w : left_out) {
        bool taken = false;  // an -s took it after all
        for (const selection& c : chosen) taken = taken || (c.program == w.program && c.stream == w.stream);
        if (taken) continue;
        list += (count++ ? ", " : "") + std::to_string(w.stream);
    }
    if (count == 0) return;
    const int32_t title = settings.dvd_title >= 1 && settings.dvd_title <= file.num_titles ? settings.dvd_title : 1;
    std::fprintf(stderr,
                 "mpgdmux demux: note: stream%s %s of program 0 %s not in title %d (its program chain does not "
                 "enable %s): left out; -s or --all selects %s\n",
                 count == 1 ? "" : "s", list.c_str(), count == 1 ? "is" : "are", title, count == 1 ? "it" : "them",
                 count == 1 ? "it" : "them");
}

// The selections checked against the catalogue (the highest valid number
// named) and a -p alone, or no selection, turned into the streams it means;
// 0, or the exit status (reported).
int resolve_selections(mpgdmux_instance* inst, const file_info_struct& file, demux_options& d) {
    std::vector<selection> chosen, left_out;
    if (d.wanted.empty()) {
        for (int32_t p = 0; p < file.num_programs; ++p) select_program(inst, p, !d.all, &chosen, &left_out);
        if (chosen.empty() && left_out.empty()) {
            std::fprintf(stderr, "mpgdmux demux: %s carries no streams\n", d.name);
            return 1;
        }
        note_left_out(left_out, chosen, d.settings, file);
        d.wanted = chosen;
        return 0;
    }
    for (const selection& w : d.wanted) {
        program_info_struct pi;
        if (w.program >= file.num_programs || mpegDemuxGetProgramInfo(inst, &pi, w.program) != 0) {
            std::fprintf(stderr, "mpgdmux demux: -p %d: %s has %d program%s, the highest is %d\n", w.program, d.name,
                         file.num_programs, file.num_programs == 1 ? "" : "s", file.num_programs - 1);
            return 2;
        }
        if (pi.num_streams == 0) {
            std::fprintf(stderr, "mpgdmux demux: -p %d: program %d of %s has no streams ('mpgdmux info' lists them)\n",
                         w.program, w.program, d.name);
            return 2;
        }
        if (w.stream >= pi.num_streams) {
            std::fprintf(stderr, "mpgdmux demux: -s %d: program %d of %s has %d stream%s, the highest is %d\n",
                         w.stream, w.program, d.name, pi.num_streams, pi.num_streams == 1 ? "" : "s",
                         pi.num_streams - 1);
            return 2;
        }
    }
    for (const selection& w : d.wanted) {
        if (w.stream == WHOLE_PROGRAM)
            select_program(inst, w.program, true, &chosen, &left_out);
        else
            choose(&chosen, w);
    }
    note_left_out(left_out, chosen, d.settings, file);
    d.wanted = chosen;
    return 0;
}

// The files and folders this run made, removed again when it fails.
struct created_paths {
    std::vector<std::string> folders;  // outermost first
    std::vector<std::string> files;

    bool make_folders(const std::string& dir) { return ::make_folders("demux", dir, &folders); }

    void remove_all() {
        for (const std::string& f : files) unlink(f.c_str());
        remove_folders(folders);
    }
};

// One run's outputs, the parsers that feed them, and what it made.
struct demux_job {
    output_run shared;
    std::vector<std::unique_ptr<stream_output>> outputs;
    std::vector<int32_t> parsers;
    created_paths created;
};

// An output, its file and its parser for every selection; 0, or the exit
// status (reported).
int open_outputs(mpgdmux_instance* inst, message_log& messages, const file_info_struct& file,
                 const demux_options& d, const run_state& run, demux_job& job) {
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    // A file is named after the codec, which some streams show in their first frame only.
    const first_frames frames = read_first_frames(inst, file, &messages.held);
    for (const selection& w : d.wanted) {
        stream_info_struct si;
        if (messages.settle(mpegDemuxGetStreamInfo(inst, &si, w.program, w.stream) != 0)) return 1;
        job.outputs.push_back(std::make_unique<stream_output>());
        stream_output* o = job.outputs.back().get();
        o->program = w.program;
        o->stream = w.stream;
        attach_output(o, &job.shared, run.null_sink ? output_sink::null : output_sink::file, d.pull);
        o->path = d.dir + "/" + d.prefix + stream_file_name(w.program, w.stream, si, file.system_stream_type,
                                                      frames.of(w.program, w.stream));
        if (!run.null_sink) {
            o->file = std::fopen(o->path.c_str(), "wb");
            if (!o->file) {
                report_write_failure("demux", o->path.c_str(), errno);
                return 1;
            }
            job.created.files.push_back(o->path);
        }
        // With --null nobody looks at which stream a pulled record is of,
        // so one parser serves them all, as in copy delivery.
        if (job.parsers.empty() || (d.pull && !run.null_sink)) {
            int32_t n = mpegDemuxNewParser(inst, &ps);
            if (messages.settle(n == 0)) return 1;
            job.parsers.push_back(n);
        }
        mpgdmux_stream_settings ss{w.program, w.stream, &o->bs};
        if (messages.settle(mpegDemuxAddStream(inst, job.parsers.back(), &ss) != 0)) return 1;
    }
    for (int32_t n : job.parsers)
        if (messages.settle(mpegDemuxSeek(inst, n, 0) == 1)) return 1;
    return 0;
}

void show_progress(const run_state& run, int64_t done) {
    if (run.file_size > 0) run.bar->show(int(done * 100 / run.file_size));
}

// The status of a loop that a signal ended; the caller says why.
constexpr int STOPPED = -1;

// Copy delivery: pushes the one parser to the end of the source.
int push_all(mpgdmux_instance* inst, message_log& messages, const run_state& run, demux_job& job) {
    int64_t done = 0;
    int32_t previous = 0;
    const int32_t number = job.parsers[0];
    for (;;) {
        int32_t r = mpegDemuxPush(inst, number);
        if (*run.stop) return STOPPED;
        const push_result said = push_result_of(r, previous);
        const bool failed = said == push_result::failed;
        // A write that failed is said once, with the system's reason, when its file is closed.
        if (failed && job.shared.failed) messages.drop();
        if (messages.settle(failed)) return 1;
        if (said == push_result::end) return 0;
        previous = r;
        done += r;
        show_progress(run, done);
        if (job.shared.failed) return 1;
    }
}

// Pull delivery: pulls every record of each output in turn.
int pull_all(message_log& messages, const run_state& run, demux_job& job) {
    for (auto& out : job.outputs) {
        stream_output* o = out.get();
        if (run.null_sink && o != job.outputs.front().get()) break;  // the first output's pulls gave every record
        for (;;) {
            packet_info r;
            const int32_t pulled = o->bs.aux_message(&o->bs, 0, AUX_PACKET_INFO, &r, int32_t(sizeof r));
            if (*run.stop) return STOPPED;
            if (messages.settle(pulled != 0)) return 1;
            if (r.end_of_stream) break;
            if (!take_pulled(o, r)) return *run.stop ? STOPPED : 1;
            show_progress(run, r.payload_position + r.size);
        }
    }
    return 0;
}

// Closes every file; 1 when one could not be written in full (reported).
int close_outputs(demux_job& job, bool report) {
    int status = 0;
    for (auto& o : job.outputs) {
        if (close_output(o.get())) continue;
        if (report) report_write_failure("demux", o->path.c_str(), o->write_error);
        status = 1;
    }
    return status;
}

// Whether a per-stream count means something: with --null --pull the records
// of every stream come through the first output.
bool counts_per_stream(const run_state& run, const demux_options& d) { return !(run.null_sink && d.pull); }

bool no_data(const stream_output& o) { return o.records == 0; }

// The files of outputs that delivered nothing are removed; the message
// (and status 1) when no output delivered anything.
int drop_empty_outputs(const demux_options& d, const run_state& run, demux_job& job) {
    size_t empty = 0;
    for (const auto& o : job.outputs) {
        if (!no_data(*o)) continue;
        ++empty;
        auto& files = job.created.files;
        auto made = std::find(files.begin(), files.end(), o->path);
        if (made == files.end()) continue;
        unlink(o->path.c_str());
        files.erase(made);
    }
    if (empty < job.outputs.size() || job.outputs.empty()) return 0;
    if (!run.null_sink) remove_folders(job.created.folders);
    if (job.outputs.size() == 1)
        std::fprintf(stderr, "mpgdmux demux: the selected stream delivered no data from %s; no file was written\n",
                     d.name);
    else
        std::fprintf(stderr, "mpgdmux demux: none of the %zu selected streams delivered data from %s; no file was "
                     "written\n", job.outputs.size(), d.name);
    return 1;
}

void print_json_summary(const demux_options& d, const file_info_struct& file, const demux_job& job,
                        const warning_summary& warnings) {
    std::printf("{\"name\": ");
    json_string(stdout, d.name);
    std::printf(", \"delivery\": \"%s\",\n \"file\": ", d.pull ? "pull" : "copy");
    json_file_info(stdout, file);
    std::printf(",\n \"outputs\": [");
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        const stream_output& o = *job.outputs[i];
        std::printf("%s\n  {\"program\": %d, \"stream\": %d, \"path\": ", i ? "," : "", o.program, o.stream);
        if (no_data(o))
            std::printf("null");
        else
            json_string(stdout, o.path.c_str());
        if (o.from_byte >= 0) std::printf(", \"from_byte\": %" PRId64, o.from_byte);
        std::printf(", \"no_data\": %s, \"records\": %" PRId64 ", \"bytes\": %" PRId64 ", \"first_pts\": %" PRId64
                    ", \"last_pts\": %" PRId64 "}",
                    no_data(o) ? "true" : "false", o.records, o.bytes, o.first_pts, o.last_pts);
    }
    std::printf("],\n \"warnings\": ");
    warnings.print_json(stdout);
    std::printf("}\n");
}

// A table whose numbers line up; the file name, of any length, comes last.
void print_table(FILE* out, const run_state& run, const demux_job& job) {
    std::fprintf(out, "%8s %10s %12s %10s %12s %10s  %s\n", "records", "bytes", "first pts", "first s", "last pts",
                 "last s", run.null_sink ? "stream (not written)" : "file");
    for (const auto& o : job.outputs) {
        const std::string first = seconds_text(o->first_pts), last = seconds_text(o->last_pts);
        std::fprintf(out, "%8" PRId64 " %10" PRId64 " %12" PRId64 " %10s %12" PRId64 " %10s  %s%s\n", o->records,
                     o->bytes, o->first_pts, first.empty() ? "-" : first.c_str(), o->last_pts,
                     last.empty() ? "-" : last.c_str(), o->path.c_str(),
                     !no_data(*o) ? "" : run.null_sink ? ": no data" : ": no data, not written");
    }
}

struct run_times {
    double started = seconds_now();
    double opened = started;
    double finished = started;
};

void print_throughput(FILE* out, const run_state& run, bool pull, const demux_job& job, const run_times& t) {
    int64_t payload = 0;
    for (const auto& o : job.outputs) payload += o->bytes;
    double elapsed = t.finished - t.opened;
    double mb = double(run.file_size) / 1e6;
    std::fprintf(out,
                 "%.1f MB demultiplexed (%" PRId64 " payload bytes, %s delivery) in %.3f s: %.0f MB/s; open %.2f ms\n",
                 mb, payload, pull ? "pull" : "copy", elapsed, elapsed > 0 ? mb / elapsed : 0.0,
                 (t.opened - t.started) * 1e3);
}

// Selections resolved, outputs opened, the source read to its end; 0,
// STOPPED or the exit status (reported).
int demux_source(mpgdmux_instance* inst, message_log& messages, const file_info_struct& file, demux_options& d,
                 const run_state& run, demux_job& job) {
    if (int status = resolve_selections(inst, file, d)) return status;
    if (!run.null_sink && !job.created.make_folders(d.dir)) return 1;
    if (int status = open_outputs(inst, messages, file, d, run, job)) return status;
    return d.pull ? pull_all(messages, run, job) : push_all(inst, messages, run, job);
}

// The run's warnings go to its summary and to what finds late streams.
struct pass_warnings {
    warning_summary summary;
    late_signs signs;
    static void take(void* context, const char* line) {
        auto* w = static_cast<pass_warnings*>(context);
        w->summary.add(line);
        w->signs.add(line);
    }
};

// Program streams whose streams begin after the probe window: the run is
// made again, from the start, with a window that reaches the last of them, so
// that the files and their numbers are those that info lists. 0 when not
// needed or done, else the exit status; *inst is the instance of the run kept.
int read_late_program_streams(mpgdmux_instance** inst, cli_host& host, file_info_struct& file, demux_options& d,
                              const run_state& run, demux_job& job, pass_warnings& warnings) {
    const int32_t window = probe_window_mib(d.settings);
    mpgdmux_settings settings = d.settings;
    settings.probe_size_mib = window_reaching(warnings.signs.last_stream_at + 1024 * 1024, file.file_size);
    if (run.packets) {  // the records are printed already: say how to get them
        std::fprintf(stderr, "mpgdmux demux: note: %s\n",
                     late_note(size_t(warnings.signs.stream_count), window,
                               ("not read; --probe-mib " + std::to_string(settings.probe_size_mib) + " reads them")
                                   .c_str()).c_str());
        return 0;
    }
    const std::vector<stream_key> before = catalogue_keys(*inst, file);
    close_outputs(job, false);
    job.created.remove_all();
    job.outputs.clear();
    job.parsers.clear();
    job.created = created_paths{};
    mpegDemuxFree(*inst);
    *inst = create_cli_instance(&settings, &host);
    if (!*inst) return 1;
    warnings.summary = warning_summary{};
    warnings.signs = late_signs{};
    d.wanted.clear();
    if (int status = open_cli_source(*inst, &host, "demux", d.name, settings, &file)) return status;
    const size_t found = count_new(before, catalogue_keys(*inst, file));
    std::fprintf(stderr, "mpgdmux demux: note: %s\n",
                 late_note(found, window, ("read again with a probe window of " +
                                           std::to_string(settings.probe_size_mib) + " MiB").c_str()).c_str());
    return demux_source(*inst, host.messages, file, d, run, job);
}

// A transport stream whose PMT changes: the streams a later version brings
// in are read from the part of the file that begins with it, as a source of
// its own, and written to files named "from-BYTE-" and the name that part's
// catalogue gives them. Their outputs join the main run's (one table, one
// cleanup); the parts, which the outputs point into, are kept until the end.
struct later_part {
    mpgdmux_instance* inst = nullptr;
    std::unique_ptr<file_part> part;
    std::unique_ptr<demux_job> job;
};

int read_later_pmt_streams(mpgdmux_instance* inst, const file_info_struct& file, const demux_options& d,
                           const run_state& run, demux_job& job, const pass_warnings& warnings,
                           std::vector<later_part>* parts) {
    for (const pmt_change& change : warnings.signs.changes_with_new_pids(inst, file)) {
        if (run.packets) {  // its records would be numbered by another catalogue, its positions by the part
            std::fprintf(stderr,
                         "mpgdmux demux: note: program %d: PMT version %d at byte %lld brings in streams the "
                         "catalogue lacks: not read with --packets; demux --all writes them\n",
                         change.program, change.version, static_cast<long long>(change.position));
            continue;
        }
        auto part = std::make_unique<file_part>();
        // A position names the packet's sync byte; a 192-byte packet begins with its time code.
        part->offset = std::max<int64_t>(0, change.position - (file.ts_packet_size - 188));
        mpgdmux_settings settings = d.settings;
        attach_file_part(&settings, part.get(), file.file_size);
        cli_host quiet;
        quiet.messages.command = "demux";
        mpgdmux_instance* later = create_cli_instance(&settings, &quiet);
        if (!later) return 1;
        parts->push_back({later, std::move(part), std::make_unique<demux_job>()});
        demux_job& later_job = *parts->back().job;
        file_info_struct later_file;
        if (int status = open_cli_source(later, &quiet, "demux", d.name, settings, &later_file)) return status;
        demux_options later_d;
        later_d.name = d.name;
        later_d.dir = d.dir;
        later_d.settings = settings;
        later_d.pull = d.pull;
        later_d.prefix = "from-" + std::to_string(parts->back().part->offset) + "-";
        for (int32_t p = 0; p < later_file.num_programs; ++p) {
            program_info_struct pi;
            if (mpegDemuxGetProgramInfo(later, &pi, p)) continue;
            for (int32_t s = 0; s < pi.num_streams; ++s) {
                stream_info_struct si;
                if (!mpegDemuxGetStreamInfo(later, &si, p, s) &&
                    std::find(change.new_pids.begin(), change.new_pids.end(), si.pid) != change.new_pids.end())
                    later_d.wanted.push_back({p, s});
            }
        }
        if (later_d.wanted.empty()) continue;
        later_job.shared.observe = job.shared.observe;
        int status = open_outputs(later, quiet.messages, later_file, later_d, run, later_job);
        if (status == 0)
            status = d.pull ? pull_all(quiet.messages, run, later_job) : push_all(later, quiet.messages, run, later_job);
        for (auto& o : later_job.outputs) {
            o->from_byte = parts->back().part->offset;
            job.outputs.push_back(std::move(o));
        }
        for (auto& f : later_job.created.files) job.created.files.push_back(f);
        later_job.outputs.clear();
        if (status) return status;
    }
    return 0;
}

}  // namespace

int command_demux(int argc, char** argv) {
    demux_options d;
    run_state run;
    int parsed = parse_options(argc, argv, d, run);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    signal_watch signals;
    cli_host host;
    host.messages.command = "demux";
    host.bar.label = "demux";
    host.bar.enabled = isatty(2) && !run.packets;
    host.stop = signals.flag();
    pass_warnings pass;
    warning_summary& warnings = pass.summary;
    host.warning = pass_warnings::take;
    host.warning_context = &pass;
    const bool every_stream = d.wanted.empty();
    std::vector<later_part> later;
    run.bar = &host.bar;
    run.stop = signals.flag();
    mpgdmux_instance* inst = create_cli_instance(&d.settings, &host);
    if (!inst) return 1;
    demux_job job;
    if (run.packets) job.shared.observe = print_packet;
    run_times times;
    file_info_struct file;
    int status = open_cli_source(inst, &host, "demux", d.name, d.settings, &file);
    if (!status) {
        times.opened = seconds_now();
        run.file_size = file.file_size;
        status = demux_source(inst, host.messages, file, d, run, job);
        if (status == 0 && every_stream && pass.signs.stream_count > 0 && may_begin_late(inst, file, d.settings))
            status = read_late_program_streams(&inst, host, file, d, run, job, pass);
        if (status == 0 && every_stream && inst && file.system_stream_type == SYSTEM_STREAM_TS)
            status = read_later_pmt_streams(inst, file, d, run, job, pass, &later);
    }
    host.bar.clear();
    times.finished = seconds_now();
    // What --packets printed reaches the pipe now, so that a reader that has
    // gone is known before the files are kept.
    if (run.packets && std::fflush(stdout) != 0 && errno == EPIPE) signals.note_closed_pipe();

    if (close_outputs(job, !signals.caught()) && status != STOPPED) status = 1;
    if (signals.caught()) {
        job.created.remove_all();
        if (inst) mpegDemuxFree(inst);
        for (later_part& part : later) mpegDemuxFree(part.inst);
        std::fprintf(stderr, "mpgdmux demux: %s; %s\n", signal_reason(signals.caught()),
                     job.created.files.empty() ? "no file was written" : "the files of this run are removed");
        return signal_exit_status(signals.caught());
    }
    // The line that said why the run failed is its only one: that a failed
    // run leaves nothing behind is the rule (--help says so).
    if (status != 0) job.created.remove_all();
    const bool printed = status == 0;
    if (status == 0 && counts_per_stream(run, d)) status = drop_empty_outputs(d, run, job);

    FILE* summary = run.packets ? stderr : stdout;
    // Freed first: a parser freed before the end of its source says its counts then.
    if (inst) mpegDemuxFree(inst);  // closes the source and frees the parsers
    for (later_part& part : later) mpegDemuxFree(part.inst);
    if (printed && run.json)
        print_json_summary(d, file, job, warnings);
    else if (printed && !job.outputs.empty() && counts_per_stream(run, d))
        print_table(summary, run, job);
    if (printed && !run.json) warnings.print_text(summary);
    if (run.null_sink && printed) print_throughput(summary, run, d.pull, job, times);
    if (!finish_stdout("demux")) status = 1;
    return status;
}

// mpgdmux stream: demultiplexes standard input in stream mode. With a
// selection it writes the payload of that stream to a file; without one it
// writes every stream the first bytes show to a folder, named as demux names
// them. Reads a pipe or a file alike, so it sits in a shell pipeline:
//   cat x.ts | mpgdmux stream --pid 256 -o video.es
//   cat x.ts | mpgdmux stream -o streams/
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_host.h"
#include "commands.h"
#include "folders.h"
#include "mpgdmux.h"
#include "stream_discovery.h"
#include "route_outputs.h"
#include "run_signals.h"
#include "stream_selection.h"
#include "warning_summary.h"

namespace {

constexpr size_t READ_CHUNK = 65536;
constexpr int32_t DEFAULT_PROBE_MIB = 2;  // the library's own default probe window
constexpr int32_t MAX_PROBE_MIB = 64;
constexpr size_t MIB = 1048576;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux stream [--type N] [--pid P | --stream-id S [--substream-id U]] [--probe-mib N]\n"
                 "                      [--json] -o FILE\n"
                 "       mpgdmux stream [--type N] [--probe-mib N] [--json] -o DIR\n"
                 "\n"
                 "Reads standard input in stream mode. With a selection it writes that stream to\n"
                 "FILE; without one it finds the programs and streams in the first bytes (the\n"
                 "probe window, held in memory) and writes every stream to DIR (created if\n"
                 "missing), named as demux names them, e.g. p0-s0-video.m2v. Nothing is lost:\n"
                 "stream mode starts from the first byte either way.\n"
                 "  --type N          container kind: 0 elementary, 1 MPEG-1 system, 2 program\n"
                 "                    stream, 3 transport stream, 4 PVA (default: what the\n"
                 "                    probe finds); with --type a selection is not checked\n"
                 "                    against the probe's streams\n"
                 "  --pid P           transport stream PID (0 to 8191), or PVA stream 1 / 2\n"
                 "  --stream-id S     PES stream_id (0 to 255), e.g. 0xe0\n"
                 "  --substream-id U  substream id with stream_id 0xbd or 0xbf. Stream mode routes\n"
                 "                    by stream_id only: FILE gets the whole private stream, every\n"
                 "                    substream, with the substream id byte and the audio header\n"
                 "                    bytes left in (not a decodable AC-3 file; use demux for that)\n"
                 "  --probe-mib N     probe window in MiB, 1 to %d (default %d): the bytes held\n"
                 "                    in memory before the first output\n"
                 "  -o FILE | DIR     output file ('-' for standard output; without a selection\n"
                 "                    only for an input of one stream), or the output folder\n"
                 "  --json            at the end, print a JSON summary (bytes read, the catalogue\n"
                 "                    the probe found, what was written) on stdout, or on stderr\n"
                 "                    with -o -\n"
                 "A selection the first bytes show to be absent is refused before anything is\n"
                 "written; a stream that delivered nothing by the end leaves no file.\n"
                 "Exit status: 0 done, 1 the input does not carry what was asked, the library\n"
                 "failed or an output could not be written, 2 usage error (a value out of\n"
                 "range included), 130, 143, 141 ended by Ctrl-C, SIGTERM or a closed standard\n"
                 "output, with the files of the run removed.\n",
                 MAX_PROBE_MIB, DEFAULT_PROBE_MIB);
}

// The input: bytes read from standard input and not yet consumed by the library.
struct stdin_input {
    bufstream bs{};  // first member: the library's bufstream* is this object
    std::vector<uint8_t> bytes;
    size_t start = 0;  // first unconsumed byte

    size_t held() const { return bytes.size() - start; }

    // Appends bytes; consumed bytes are dropped first, which moves the held
    // ones (the library peeks again after every announcement).
    void append(const uint8_t* data, size_t n) {
        if (start > 0) {
            bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(start));
            start = 0;
        }
        bytes.insert(bytes.end(), data, data + n);
    }
};

stdin_input* input_of(bufstream* bs) { return reinterpret_cast<stdin_input*>(bs); }

int32_t input_avail(bufstream* bs) {
    size_t n = input_of(bs)->held();
    return n > 0x7fffffff ? 0x7fffffff : int32_t(n);
}

uint8_t* input_peek(bufstream* bs, int32_t n) {
    stdin_input* in = input_of(bs);
    if (n <= 0 || size_t(n) > in->held()) return nullptr;
    return in->bytes.data() + in->start;
}

int32_t input_consume(bufstream* bs, int32_t n) {
    stdin_input* in = input_of(bs);
    if (n > 0) in->start += size_t(n) < in->held() ? size_t(n) : in->held();
    return 0;
}

struct options {
    stream_selection want;
    int32_t probe_mib = DEFAULT_PROBE_MIB;
    const char* output = nullptr;
    bool json = false;
};

// The values the library takes, checked here so that a wrong one is a usage
// error that names the option; false when one is out of range (reported).
bool values_in_range(const options& o) {
    struct range {
        const char* option;
        bool given;
        int32_t value, low, high;
    };
    const stream_selection& w = o.want;
    const range ranges[] = {
        {"--type", w.type != -1, w.type, 0, 4},
        {"--pid", w.have_pid, w.pid, 0, 8191},
        {"--stream-id", w.have_stream_id, w.stream_id, 0, 255},
        {"--substream-id", w.have_substream_id, w.substream_id, 0, 255},
    };
    for (const range& r : ranges) {
        if (!r.given || (r.value >= r.low && r.value <= r.high)) continue;
        std::fprintf(stderr, "mpgdmux stream: %s %d is out of range (%d to %d)\n", r.option, int(r.value), int(r.low),
                     int(r.high));
        return false;
    }
    return true;
}

// 0 parsed, 1 help printed, 2 usage error (reported).
int parse_options(int argc, char** argv, options* o) {
    stream_selection& w = o->want;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--")) {
            // The end of the options; stream reads standard input, so no FILE may follow.
            if (i + 1 < argc) {
                std::fprintf(stderr, "mpgdmux stream: reads standard input and takes no FILE ('%s')\n", argv[i + 1]);
                return 2;
            }
            break;
        }
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 1;
        }
        int32_t* target = nullptr;
        bool* seen = nullptr;
        if (!std::strcmp(a, "--type")) {
            target = &w.type;
        } else if (!std::strcmp(a, "--pid")) {
            target = &w.pid;
            seen = &w.have_pid;
        } else if (!std::strcmp(a, "--stream-id")) {
            target = &w.stream_id;
            seen = &w.have_stream_id;
        } else if (!std::strcmp(a, "--substream-id")) {
            target = &w.substream_id;
            seen = &w.have_substream_id;
        } else if (!std::strcmp(a, "--probe-mib")) {
            target = &o->probe_mib;
        } else if (!std::strcmp(a, "--json")) {
            o->json = true;
            continue;
        } else if (!std::strcmp(a, "-o")) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mpgdmux stream: -o needs a file name\n");
                return 2;
            }
            o->output = argv[++i];
            continue;
        } else {
            unknown_option("stream", a);
            return 2;
        }
        if (i + 1 >= argc || !parse_int32(argv[i + 1], target)) {
            std::fprintf(stderr, "mpgdmux stream: %s needs a number\n", a);
            return 2;
        }
        if (seen && *seen) {
            std::fprintf(stderr, "mpgdmux stream: %s given twice; stream mode writes one selected stream\n", a);
            return 2;
        }
        if (seen) *seen = true;
        ++i;
    }
    if (!values_in_range(*o)) return 2;
    if (!o->output) {
        std::fprintf(stderr, "mpgdmux stream: -o FILE is required\n");
        usage(stderr);
        return 2;
    }
    if (w.have_pid && (w.have_stream_id || w.have_substream_id)) {
        std::fprintf(stderr, "mpgdmux stream: give --pid or --stream-id, not both\n");
        return 2;
    }
    if (w.have_substream_id && !w.have_stream_id) {
        std::fprintf(stderr, "mpgdmux stream: --substream-id goes with --stream-id\n");
        return 2;
    }
    if (w.have_substream_id && w.stream_id != 0xbd && w.stream_id != 0xbf) {
        std::fprintf(stderr, "mpgdmux stream: --substream-id goes with --stream-id 0xbd or 0xbf\n");
        return 2;
    }
    if (o->probe_mib < 1 || o->probe_mib > MAX_PROBE_MIB) {
        std::fprintf(stderr, "mpgdmux stream: --probe-mib takes 1 to %d\n", MAX_PROBE_MIB);
        return 2;
    }
    return 0;
}

// Announces n bytes just appended to the input; false when the library failed.
bool announce(stdin_input* input, size_t n) {
    packet_info record;
    std::memset(&record, 0, sizeof record);
    record.size = int32_t(n);
    return input->bs.aux_message(&input->bs, 0, AUX_PACKET_INFO, &record, int32_t(sizeof record)) == 0;
}

// The status of a run that a signal ended; the caller says why.
constexpr int STOPPED = -1;

// Feeds the window, then the rest of standard input, to the library,
// counting the bytes in *fed; 0 done, 1 the library failed or standard input
// could not be read, STOPPED once *stop is set. The library's messages of an
// announcement that worked are dropped; those of the one that failed stay
// held in *messages for the caller to show.
int run(stdin_input* input, stream_window* window, int64_t* fed, message_log* messages,
        const volatile std::sig_atomic_t* stop) {
    for (size_t at = 0; at < window->bytes.size(); at += READ_CHUNK) {
        if (*stop) return STOPPED;
        size_t n = std::min(READ_CHUNK, window->bytes.size() - at);
        *fed += int64_t(n);
        input->append(window->bytes.data() + at, n);
        if (!announce(input, n)) return *stop ? STOPPED : 1;
        messages->drop();
    }
    std::vector<uint8_t>().swap(window->bytes);  // stream mode holds what it still needs
    if (window->ended) return 0;
    std::vector<uint8_t> chunk(READ_CHUNK);
    for (;;) {
        if (*stop) return STOPPED;
        size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
        if (*stop) return STOPPED;
        if (n > 0) {
            *fed += int64_t(n);
            input->append(chunk.data(), n);
            if (!announce(input, n)) return *stop ? STOPPED : 1;
            messages->drop();
        }
        if (n < chunk.size()) {
            if (std::ferror(stdin)) {
                std::fprintf(stderr, "mpgdmux stream: reading standard input failed: %s\n", std::strerror(errno));
                return 1;
            }
            if (std::feof(stdin)) return 0;
        }
    }
}

// The container stream mode is told. The probe's answer, except where the
// library's own detection from the first bytes sees the same container and
// learns more from them (program streams of PES packets of unbounded length).
int32_t stream_mode_type(const stream_selection& want, const window_probe& probe, const stream_window& window) {
    if (want.type >= 0 || !probe_applies(probe, want)) return want.type;
    int32_t type = probe.file().system_stream_type;
    const std::vector<uint8_t>& b = window.bytes;
    bool start_code = b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1;
    if ((type == SYSTEM_STREAM_PS || type == SYSTEM_STREAM_MPEG1) && start_code) return -1;
    return type;
}

void json_summary(FILE* doc, const options& o, const std::string& catalogue, const output_list& outputs,
                  int64_t fed, size_t window_bytes, const warning_summary& warnings) {
    std::fprintf(doc, "{\"input_bytes\": %lld, \"probe_bytes\": %lld, \"path\": ", static_cast<long long>(fed),
                 static_cast<long long>(window_bytes));
    json_string(doc, o.output);
    if (o.want.any()) {
        const route_output& out = *outputs.front();
        std::fprintf(doc, ", \"records\": %lld, \"bytes\": %lld, \"first_pts\": %lld, \"last_pts\": %lld",
                     static_cast<long long>(out.records), static_cast<long long>(out.written),
                     static_cast<long long>(out.first_pts), static_cast<long long>(out.last_pts));
    }
    std::fputs(catalogue.c_str(), doc);
    if (!o.want.any()) {
        std::fprintf(doc, ",\n \"outputs\": [");
        bool first = true;
        for (const auto& out : outputs) {
            for (const output_file& f : out->files) {
                std::fprintf(doc, "%s\n  {\"program\": %d, \"stream\": %d, \"path\": ", first ? "" : ",", f.program,
                             f.stream);
                if (out->records == 0)
                    std::fputs("null", doc);
                else
                    json_string(doc, f.path.c_str());
                std::fprintf(doc, ", \"no_data\": %s", out->records == 0 ? "true" : "false");
                std::fprintf(doc, ", \"records\": %lld, \"bytes\": %lld, \"first_pts\": %lld, \"last_pts\": %lld}",
                             static_cast<long long>(out->records), static_cast<long long>(out->written),
                             static_cast<long long>(out->first_pts), static_cast<long long>(out->last_pts));
                first = false;
            }
        }
        std::fprintf(doc, "]");
    }
    std::fprintf(doc, ",\n \"warnings\": ");
    warnings.print_json(doc);
    std::fprintf(doc, "}\n");
}

// The one output of a selection.
void add_selected_output(const options& o, output_list* outputs) {
    route_output* out = new_route_output(outputs);
    out->pid = o.want.pid;
    out->stream_id = o.want.stream_id;
    out->substream_id = o.want.substream_id;
    output_file file;
    file.path = o.output;
    out->files.push_back(file);
}

// The outputs and their routes, planned before the first byte is
// demultiplexed. False when the run must stop (reported).
bool prepare_outputs(const options& o, const window_probe& probe, output_list* outputs) {
    const bool to_stdout = !std::strcmp(o.output, "-");
    if (o.want.any()) {
        add_selected_output(o, outputs);
        return true;
    }
    if (to_stdout && probe.streams().size() != 1) {
        std::fprintf(stderr,
                     "mpgdmux stream: standard input carries %zu streams and '-o -' takes one: select it with --pid "
                     "or --stream-id, or give -o DIR to write them all\n",
                     probe.streams().size());
        return false;
    }
    plan_all_streams(probe, to_stdout ? "" : o.output, outputs);
    return true;
}

// Tells the library the routes and the container; false when it refuses (reported by it).
bool start_stream_mode(mpgdmux_instance* inst, const output_list& outputs, stdin_input* input, int32_t type) {
    for (const auto& out : outputs) {
        mpgdmux_sm_stream_settings stream;
        std::memset(&stream, 0, sizeof stream);
        stream.pid = out->pid;
        stream.stream_id = out->stream_id;
        stream.substream_id = out->substream_id;
        stream.output = &out->bs;
        if (mpegDemuxStreamModeAddStream(inst, &stream) != 0) return false;
    }
    mpgdmux_sm_init_settings init;
    std::memset(&init, 0, sizeof init);
    init.system_stream_type = type;
    init.input = &input->bs;
    return mpegDemuxStreamModeInit(inst, &init) == 0;
}

// Says why a signal ended the run; its exit status.
int report_signal(int signal, bool files_made) {
    std::fprintf(stderr, "mpgdmux stream: %s; %s\n", signal_reason(signal),
                 files_made ? "the files of this run are removed" : "no file was written");
    return signal_exit_status(signal);
}

// Without a selection: the files of routes that delivered nothing are
// removed; the message (and status 1) when none delivered anything.
int drop_empty_routes(const output_list& outputs, const std::vector<std::string>& made, int64_t fed) {
    size_t empty = 0;
    for (const auto& out : outputs) {
        if (out->records > 0) continue;
        ++empty;
        for (const output_file& f : out->files)
            if (f.created) std::remove(f.path.c_str());
    }
    if (outputs.empty() || empty < outputs.size()) return 0;
    remove_folders(made);
    std::fprintf(stderr, "mpgdmux stream: no stream delivered data in the %lld bytes of standard input; no file was "
                 "written\n", static_cast<long long>(fed));
    return 1;
}

}  // namespace

int command_stream(int argc, char** argv) {
    options o;
    int parsed = parse_options(argc, argv, &o);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    // The library's messages are held and shown only when their call fails.
    signal_watch signals;
    cli_host host;
    host.messages.command = "stream";
    host.stop = signals.flag();
    warning_summary warnings;
    host.warning = warning_summary::take;
    host.warning_context = &warnings;
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    mpgdmux_instance* inst = create_cli_instance(&settings, &host);
    if (!inst) return 1;
    stdin_input input;
    input.bs.avail_bytes = input_avail;
    input.bs.peek_bytes = input_peek;
    input.bs.consume_bytes = input_consume;

    // The values of a selection and of --type are the library's to check, at
    // once, before anything is read.
    output_list outputs;
    bool ready = true;
    if (o.want.any() || o.want.type >= 0) {
        if (o.want.any()) add_selected_output(o, &outputs);
        ready = !host.messages.settle(!start_stream_mode(inst, outputs, &input, o.want.type));
        mpegDemuxStreamModeDone(inst, 1);
        host.messages.drop();
        outputs.clear();
    }
    stream_window window;
    window_probe probe;
    if (ready) ready = read_window(stdin, size_t(o.probe_mib) * MIB, &window);
    if (ready && window.bytes.empty()) {
        std::fprintf(stderr, "mpgdmux stream: standard input is empty\n");
        ready = false;
    }
    if (ready) {
        probe.open(window, o.probe_mib);
        ready = check_input(o.want, probe, window) && prepare_outputs(o, probe, &outputs);
    }
    if (ready)
        ready = !host.messages.settle(!start_stream_mode(inst, outputs, &input, stream_mode_type(o.want, probe, window)));
    std::vector<std::string> made;
    if (ready && !o.want.any() && std::strcmp(o.output, "-") != 0) ready = make_folders("stream", o.output, &made);
    if (!ready) {
        mpegDemuxFree(inst);
        remove_folders(made);
        if (signals.caught()) return report_signal(signals.caught(), false);
        return 1;
    }
    // A --substream-id promises one substream as much as a file name does.
    if (!o.want.any() || o.want.have_substream_id)
        note_private_streams(outputs, o.want.type >= 0 ? o.want.type : probe.file().system_stream_type);
    const std::string catalogue = o.json && probe_applies(probe, o.want) ? probe.json_members() : "";
    const size_t probe_bytes = window.bytes.size();
    probe.close();

    if (!open_files(&outputs)) {
        mpegDemuxFree(inst);
        close_files(&outputs);
        remove_files(outputs);
        remove_folders(made);
        return 1;
    }
    int64_t fed = 0;
    // From here on a failure keeps what was written: the input cannot be read again.
    int status = run(&input, &window, &fed, &host.messages, signals.flag());
    if (status == 1 && signals.caught()) status = STOPPED;
    // An output that could not write has said so with the system's reason.
    bool write_failed = false;
    for (const auto& out : outputs) write_failed = write_failed || out->failed;
    if (status == 1 && write_failed) host.messages.drop();
    if (status == 1 && !write_failed) {
        if (!host.messages.held.empty())
            std::fprintf(stderr, "mpgdmux stream: the input could not be demultiplexed%s\n",
                         host.messages.folded().c_str());
        else
            std::fprintf(stderr, "mpgdmux stream: the input could not be demultiplexed (unknown container?); "
                                 "give --type N when the input does not start with a packet header\n");
    }
    // The bytes still held are delivered unless the input failed; a drain that
    // fails fails the run.
    if (status == STOPPED) {
        mpegDemuxStreamModeDone(inst, 1);
        host.messages.drop();
    } else if (host.messages.settle(mpegDemuxStreamModeDone(inst, status == 0 ? 0 : 1) != 0) && status == 0) {
        status = 1;
    }
    mpegDemuxFree(inst);
    if (!close_files(&outputs) && status == 0) status = 1;
    // What went to standard output reaches the pipe now, so that a reader
    // that has gone is known before the files are kept.
    if (std::fflush(stdout) != 0 && errno == EPIPE) signals.note_closed_pipe();
    if (signals.caught()) {
        remove_files(outputs);
        remove_folders(made);
        bool created = false;
        for (const auto& out : outputs)
            for (const output_file& f : out->files) created = created || f.created;
        return report_signal(signals.caught(), created);
    }

    if (status == 0 && o.want.any() && outputs.front()->records == 0) {
        std::fprintf(stderr, "mpgdmux stream: %s carried no payload in the %lld bytes of standard input%s\n",
                     o.want.describe().c_str(), static_cast<long long>(fed),
                     std::strcmp(o.output, "-") ? "; no file was written" : "");
        remove_files(outputs);
        status = 1;
    }
    // A run of which no stream delivered anything still says so per stream.
    const bool summary = status == 0;
    if (status == 0 && !o.want.any()) status = drop_empty_routes(outputs, made, fed);
    if (o.json && summary)
        json_summary(std::strcmp(o.output, "-") ? stdout : stderr, o, catalogue, outputs, fed, probe_bytes, warnings);
    else if (summary)
        warnings.print_text(stderr);  // standard output may be the stream itself
    return status;
}

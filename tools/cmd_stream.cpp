// mpgdmux stream: demultiplexes standard input in stream mode and writes the
// payload of one selected stream to a file. Reads a pipe or a file alike, so it
// sits in a shell pipeline:  cat x.ts | mpgdmux stream --pid 256 -o video.es
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "mpgdmux.h"

namespace {

constexpr size_t READ_CHUNK = 65536;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux stream [--type N] [--pid P | --stream-id S [--substream-id U]] [--json] -o FILE\n"
                 "\n"
                 "Reads standard input in stream mode and writes the selected stream to FILE.\n"
                 "  --type N          container kind: 0 elementary, 1 MPEG-1 system, 2 program\n"
                 "                    stream, 3 transport stream, 4 PVA (default: detected\n"
                 "                    from the first bytes)\n"
                 "  --pid P           transport stream PID (0 to 8191), or PVA stream 1 / 2\n"
                 "  --stream-id S     PES stream_id (0 to 255), e.g. 0xe0\n"
                 "  --substream-id U  substream id with stream_id 0xbd or 0xbf\n"
                 "  -o FILE           output file ('-' for standard output)\n"
                 "  --json            at the end, print a JSON summary (bytes read and written,\n"
                 "                    records, first and last pts) on stdout, or on stderr with -o -\n"
                 "An elementary stream needs no selection: all of it is written.\n"
                 "Exit status: 0 done, 1 the library failed or FILE could not be written,\n"
                 "2 usage error.\n");
}

struct error_sink {
    int count = 0;
};

void print_error(void* user, const char* format, ...) {
    auto* sink = static_cast<error_sink*>(user);
    ++sink->count;
    va_list args;
    va_start(args, format);
    print_library_message("mpgdmux stream: ", format, args);
    va_end(args);
}

mpgdmux_resource lookup(void*, const char* name) {
    if (!std::strcmp(name, "err_printf_ex")) return reinterpret_cast<mpgdmux_resource>(print_error);
    return nullptr;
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

// The output: a file written as the library delivers.
struct file_output {
    bufstream bs{};
    FILE* file = nullptr;
    int64_t written = 0;
    int64_t records = 0;
    int64_t first_pts = -1;
    int64_t last_pts = -1;
};

int32_t output_put(bufstream* bs, const uint8_t* data, int32_t n) {
    auto* out = reinterpret_cast<file_output*>(bs);
    size_t done = std::fwrite(data, 1, size_t(n), out->file);
    out->written += int64_t(done);
    return int32_t(done);
}

int32_t output_query(bufstream*) { return 0x7fffffff; }  // copy delivery

int32_t output_record(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    auto* out = reinterpret_cast<file_output*>(bs);
    packet_info r;
    std::memcpy(&r, record, sizeof r);
    ++out->records;
    if (r.pts >= 0) {
        if (out->first_pts < 0) out->first_pts = r.pts;
        out->last_pts = r.pts;
    }
    return 0;
}

bool parse_number(const char* text, int32_t* value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *value = int32_t(v);
    return true;
}

struct options {
    int32_t type = -1;
    int32_t pid = 0;
    int32_t stream_id = 0;
    int32_t substream_id = 0;
    bool have_pid = false;
    bool have_stream_id = false;
    bool have_substream_id = false;
    const char* output = nullptr;
    bool json = false;
};

// 0 parsed, 1 help printed, 2 usage error (reported).
int parse_options(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 1;
        }
        int32_t* target = nullptr;
        bool* seen = nullptr;
        if (!std::strcmp(a, "--type")) {
            target = &o->type;
        } else if (!std::strcmp(a, "--pid")) {
            target = &o->pid;
            seen = &o->have_pid;
        } else if (!std::strcmp(a, "--stream-id")) {
            target = &o->stream_id;
            seen = &o->have_stream_id;
        } else if (!std::strcmp(a, "--substream-id")) {
            target = &o->substream_id;
            seen = &o->have_substream_id;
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
            std::fprintf(stderr, "mpgdmux stream: unknown option '%s'; 'mpgdmux stream --help' lists the options\n",
                         a);
            return 2;
        }
        if (i + 1 >= argc || !parse_number(argv[i + 1], target)) {
            std::fprintf(stderr, "mpgdmux stream: %s needs a number\n", a);
            return 2;
        }
        if (seen) *seen = true;
        ++i;
    }
    if (!o->output) {
        std::fprintf(stderr, "mpgdmux stream: -o FILE is required\n");
        usage(stderr);
        return 2;
    }
    if (o->have_pid && (o->have_stream_id || o->have_substream_id)) {
        std::fprintf(stderr, "mpgdmux stream: give --pid or --stream-id, not both\n");
        return 2;
    }
    if (o->have_substream_id && !o->have_stream_id) {
        std::fprintf(stderr, "mpgdmux stream: --substream-id goes with --stream-id\n");
        return 2;
    }
    return 0;
}

// Feeds standard input to the library, counting the bytes in *fed; 0 done,
// 1 the library failed or standard input could not be read.
int run(stdin_input* input, int64_t* fed) {
    std::vector<uint8_t> chunk(READ_CHUNK);
    for (;;) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
        if (n > 0) {
            *fed += int64_t(n);
            input->append(chunk.data(), n);
            packet_info announce;
            std::memset(&announce, 0, sizeof announce);
            announce.size = int32_t(n);
            if (input->bs.aux_message(&input->bs, 0, AUX_PACKET_INFO, &announce, int32_t(sizeof announce)) != 0)
                return 1;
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

}  // namespace

int command_stream(int argc, char** argv) {
    options o;
    int parsed = parse_options(argc, argv, &o);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    error_sink sink;
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    mpgdmux_instance* inst = mpegDemuxNew(lookup, &sink, &settings);
    if (!inst) {
        std::fprintf(stderr, "mpgdmux stream: cannot create the library instance\n");
        return 1;
    }

    bool to_stdout = !std::strcmp(o.output, "-");
    file_output out;
    out.file = to_stdout ? stdout : std::fopen(o.output, "wb");
    if (!out.file) {
        std::fprintf(stderr, "mpgdmux stream: cannot write '%s': %s\n", o.output, std::strerror(errno));
        mpegDemuxFree(inst);
        return 1;
    }
    out.bs.put_bytes = output_put;
    out.bs.query_delivery = output_query;
    out.bs.aux_message = output_record;

    stdin_input input;
    input.bs.avail_bytes = input_avail;
    input.bs.peek_bytes = input_peek;
    input.bs.consume_bytes = input_consume;

    int status = 0;
    int64_t fed = 0;
    mpgdmux_sm_stream_settings stream;
    std::memset(&stream, 0, sizeof stream);
    stream.pid = o.pid;
    stream.stream_id = o.stream_id;
    stream.substream_id = o.substream_id;
    stream.output = &out.bs;
    mpgdmux_sm_init_settings init;
    std::memset(&init, 0, sizeof init);
    init.system_stream_type = o.type;
    init.input = &input.bs;
    if (mpegDemuxStreamModeAddStream(inst, &stream) != 0 || mpegDemuxStreamModeInit(inst, &init) != 0) {
        status = 1;
    } else {
        status = run(&input, &fed);
        if (status == 1 && sink.count == 0)
            std::fprintf(stderr, "mpgdmux stream: the input could not be demultiplexed (unknown container?); "
                                 "give --type N when the input does not start with a packet header\n");
        // The bytes still held are delivered unless the input failed.
        mpegDemuxStreamModeDone(inst, status == 0 ? 0 : 1);
    }
    mpegDemuxFree(inst);

    if (std::fflush(out.file) != 0 && status == 0) {
        std::fprintf(stderr, "mpgdmux stream: writing '%s' failed\n", o.output);
        status = 1;
    }
    if (!to_stdout && std::fclose(out.file) != 0 && status == 0) {
        std::fprintf(stderr, "mpgdmux stream: writing '%s' failed\n", o.output);
        status = 1;
    }
    if (o.json && status == 0) {
        // The payload may be on stdout; the summary then goes to stderr.
        FILE* doc = to_stdout ? stderr : stdout;
        std::fprintf(doc, "{\"input_bytes\": %lld, \"path\": ", static_cast<long long>(fed));
        json_string(doc, o.output);
        std::fprintf(doc, ", \"records\": %lld, \"bytes\": %lld, \"first_pts\": %lld, \"last_pts\": %lld}\n",
                     static_cast<long long>(out.records), static_cast<long long>(out.written),
                     static_cast<long long>(out.first_pts), static_cast<long long>(out.last_pts));
    }
    return status;
}

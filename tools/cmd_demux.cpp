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
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "mpgdmux.h"
#include "stream_names.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux demux FILE [-p PROGRAM -s STREAM ... | --all] [-o DIR] [options]\n"
                 "\n"
                 "Writes the payload of each selected stream to its own file in DIR (default .),\n"
                 "named by program, stream and kind, e.g. p0-s1-ac3.ac3. All selected streams\n"
                 "are read by one parser.\n"
                 "\n"
                 "  -p PROGRAM        program of the following -s options (default 0)\n"
                 "  -s STREAM         select stream STREAM of the current program (repeatable)\n"
                 "  --all             select every stream of every program (the default)\n"
                 "  -o DIR            output directory (created if missing)\n"
                 "  --pull            pull delivery: records point into the library's window\n"
                 "                    (one parser per stream, so that each record has one owner)\n"
                 "  --packets         one line of JSON per delivered record on stdout\n"
                 "  --json            print the summary as one JSON document\n"
                 "  --null            write no files: copy delivery copies each payload into a\n"
                 "                    scratch area and discards it, pull delivery only counts\n"
                 "                    (one parser for all streams); prints the throughput\n"
                 "\n"
                 "settings:\n");
    print_settings_help(out);
}

struct output;

// --null: every payload is copied over one scratch area, as a host that
// consumes the bytes at once would, so the copy costs what it would cost there.
constexpr size_t NULL_SINK_SIZE = 65536;

struct run_state {
    bool packets = false;
    bool json = false;
    bool null_sink = false;
    uint8_t* scratch = nullptr;
    uint32_t check = 0;
    bool failed = false;  // some output could not write
    bool progress = false;
    int64_t file_size = 0;
    int last_percent = -1;
};

// One selected stream: its bufstream (first member, so the library's pointer
// is this object), its file and its statistics.
struct output {
    bufstream bs{};
    int32_t delivery = 0x7fffffff;
    int program = 0;
    int stream = 0;
    std::string path;
    FILE* file = nullptr;
    run_state* run = nullptr;
    int64_t records = 0;
    int64_t bytes = 0;
    int64_t first_pts = -1;
    int64_t last_pts = -1;
    bool failed = false;
};

output* output_of(bufstream* bs) { return reinterpret_cast<output*>(bs); }

[[gnu::noinline]] void print_packet(const output& o, const packet_info& r) {
    std::printf("{\"program\":%d,\"stream\":%d,\"packet_position\":%" PRId64 ",\"payload_position\":%" PRId64
                ",\"pts\":%" PRId64 ",\"size\":%d,\"flags\":%u,\"header\":\"",
                o.program, o.stream, r.packet_position, r.payload_position, r.pts, r.size, r.flags);
    for (int i = 0; i < r.header_size && i < 32; ++i) std::printf("%s%02x", i ? " " : "", r.header[i]);
    std::printf("\",\"audio_payload_size\":%d}\n", r.audio_payload_size);
}

void record_packet(output& o, const packet_info& r) {
    ++o.records;
    o.bytes += r.size;
    if (r.pts >= 0) {
        if (o.first_pts < 0) o.first_pts = r.pts;
        o.last_pts = r.pts;
    }
    if (o.run->packets) print_packet(o, r);
}

// --null outputs have slots of their own, so the per-packet calls do only
// what a host consuming the bytes at once would do.
[[gnu::noinline]] int32_t null_put_long(run_state& run, const uint8_t* data, int32_t n) {
    for (int32_t done = 0; done < n;) {
        size_t chunk = std::min(size_t(n - done), NULL_SINK_SIZE);
        std::memcpy(run.scratch, data + done, chunk);
        run.check = run.check * 31u + run.scratch[chunk - 1];
        done += int32_t(chunk);
    }
    return n;
}

int32_t null_put_bytes(bufstream* bs, const uint8_t* data, int32_t n) {
    run_state& run = *output_of(bs)->run;
    if (n <= 0 || n > int32_t(NULL_SINK_SIZE)) return null_put_long(run, data, n);  // every packet but the longest
    run.check = run.check * 31u + data[n - 1];
    std::memcpy(run.scratch, data, size_t(n));
    return n;
}

int32_t put_bytes(bufstream* bs, const uint8_t* data, int32_t n) {
    output* o = output_of(bs);
    if (n > 0 && std::fwrite(data, 1, size_t(n), o->file) != size_t(n)) {
        o->failed = true;
        o->run->failed = true;
        return 0;
    }
    return n;
}
int32_t query_delivery(bufstream* bs) { return output_of(bs)->delivery; }
// Only the counts are kept: read the two fields they need.
int32_t null_aux_message(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    output* o = output_of(bs);
    int32_t n;
    int64_t pts;
    std::memcpy(&n, static_cast<const uint8_t*>(record) + offsetof(packet_info, size), sizeof n);
    std::memcpy(&pts, static_cast<const uint8_t*>(record) + offsetof(packet_info, pts), sizeof pts);
    ++o->records;
    o->bytes += n;
    if (pts >= 0) {
        if (o->first_pts < 0) o->first_pts = pts;
        o->last_pts = pts;
    }
    return 0;
}

int32_t aux_message(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    packet_info r;
    std::memcpy(&r, record, sizeof r);
    record_packet(*output_of(bs), r);
    return 0;
}

bool parse_int32(const char* text, int32_t* value) {
    int64_t v = 0;
    if (!parse_int(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *value = int32_t(v);
    return true;
}

void show_progress(run_state& run, int64_t done) {
    if (!run.progress || run.file_size <= 0) return;
    int percent = int(done * 100 / run.file_size);
    if (percent > 100) percent = 100;
    if (percent == run.last_percent) return;
    run.last_percent = percent;
    int bar = percent / 4;
    std::fprintf(stderr, "\r[%-25.*s] %3d%%", bar, "#########################", percent);
    std::fflush(stderr);
}

struct selection {
    int program;
    int stream;
};

double seconds_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int command_demux(int argc, char** argv) {
    const char* name = nullptr;
    std::string dir = ".";
    bool all = false, pull = false;
    run_state run;
    std::vector<selection> wanted;
    int32_t program = 0;
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int32_t* v) {
            if (i + 1 >= argc || !parse_int32(argv[i + 1], v)) {
                std::fprintf(stderr, "mpgdmux demux: %s needs a number\n", a.c_str());
                return false;
            }
            ++i;
            return true;
        };
        int32_t v = 0;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "-p") {
            if (!value(&program)) return 2;
        } else if (a == "-s") {
            if (!value(&v)) return 2;
            wanted.push_back({program, v});
        } else if (a == "--all") {
            all = true;
        } else if (a == "-o") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mpgdmux demux: -o needs a directory\n");
                return 2;
            }
            dir = argv[++i];
        } else if (a == "--pull") {
            pull = true;
        } else if (a == "--packets") {
            run.packets = true;
        } else if (a == "--null") {
            run.null_sink = true;
        } else if (a == "--json") {
            run.json = true;
        } else if (int used = parse_settings_flag(argc, argv, i, &settings)) {
            if (used < 0) return 2;
            i += used - 1;
        } else if (!a.empty() && a[0] == '-') {
            unknown_option("demux", a.c_str());
            return 2;
        } else if (!name) {
            name = argv[i];
        } else {
            std::fprintf(stderr, "mpgdmux demux: more than one FILE\n");
            return 2;
        }
    }
    if (!name) {
        usage(stderr);
        return 2;
    }
    if (run.json && (run.packets || run.null_sink)) {
        std::fprintf(stderr, "mpgdmux demux: --json prints the summary of written files; it does not go with %s\n",
                     run.packets ? "--packets (already JSON, one line per record)" : "--null");
        return 2;
    }
    if (wanted.empty()) all = true;
    std::vector<uint8_t> scratch(run.null_sink ? NULL_SINK_SIZE : 0);
    run.scratch = scratch.data();

    int library_errors = 0;
    mpgdmux_instance* inst = create_cli_instance(&settings, &library_errors);
    if (!inst) return 1;
    int status = 0;
    std::vector<output*> outputs;
    std::vector<int32_t> parsers;
    double started = seconds_now(), opened = started, finished = started;
    file_info_struct file;
    std::memset(&file, 0, sizeof file);
    do {
        if (mpegDemuxOpen(inst, 0, name) != 0) {
            status = 1;
            break;
        }
        opened = seconds_now();
        mpegDemuxGetFileInfo(inst, &file);
        run.file_size = file.file_size;
        run.progress = isatty(2) && !run.packets;
        if (all) {
            wanted.clear();
            for (int32_t p = 0; p < file.num_programs; ++p) {
                program_info_struct pi;
                if (mpegDemuxGetProgramInfo(inst, &pi, p) != 0) continue;
                for (int32_t s = 0; s < pi.num_streams; ++s) wanted.push_back({p, s});
            }
        }
        if (wanted.empty()) {
            std::fprintf(stderr, "mpgdmux demux: %s carries no streams\n", name);
            status = 1;
            break;
        }
        if (!run.null_sink && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "mpgdmux demux: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
            status = 1;
            break;
        }
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        for (const selection& w : wanted) {
            stream_info_struct si;
            if (mpegDemuxGetStreamInfo(inst, &si, w.program, w.stream) != 0) {
                status = 1;
                break;
            }
            auto* o = new output;
            o->program = w.program;
            o->stream = w.stream;
            o->run = &run;
            o->delivery = pull ? 0 : 0x7fffffff;
            o->bs.put_bytes = run.null_sink ? null_put_bytes : put_bytes;
            o->bs.query_delivery = query_delivery;
            o->bs.aux_message = run.null_sink && !run.packets ? null_aux_message : aux_message;
            o->path = dir + "/" + stream_file_name(w.program, w.stream, si, file.system_stream_type);
            if (!run.null_sink) o->file = std::fopen(o->path.c_str(), "wb");
            outputs.push_back(o);
            if (!o->file && !run.null_sink) {
                std::fprintf(stderr, "mpgdmux demux: cannot write %s: %s\n", o->path.c_str(), std::strerror(errno));
                status = 1;
                break;
            }
            // With --null nobody looks at which stream a pulled record is of,
            // so one parser serves them all, as in copy delivery.
            if (parsers.empty() || (pull && !run.null_sink)) {
                int32_t n = mpegDemuxNewParser(inst, &ps);
                if (n == 0) {
                    status = 1;
                    break;
                }
                parsers.push_back(n);
            }
            mpgdmux_stream_settings ss{w.program, w.stream, &o->bs};
            if (mpegDemuxAddStream(inst, parsers.back(), &ss) != 0) {
                status = 1;
                break;
            }
        }
        if (status) break;
        for (int32_t n : parsers) {
            if (mpegDemuxSeek(inst, n, 0) == 1) status = 1;
        }
        if (status) break;

        if (!pull) {
            int64_t done = 0;
            int32_t previous = 0;
            const int32_t number = parsers[0];
            const bool progress = run.progress;
            for (;;) {
                int32_t r = mpegDemuxPush(inst, number);
                // 1 and 2 are also steps of one and two bytes; twice in a row
                // they are the error and end flags.
                if (r <= 2) {
                    if (r == 0 || (r == 2 && previous == 2)) break;
                    if (r < 0 || (r == 1 && previous == 1)) {
                        status = 1;
                        break;
                    }
                }
                previous = r;
                done += r;
                if (progress) show_progress(run, done);
                if (run.failed) {
                    status = 1;
                    break;
                }
            }
        } else {
            for (output* o : outputs) {
                if (run.null_sink && o != outputs.front()) break;  // the first output's pulls gave every record
                for (;;) {
                    packet_info r;
                    if (o->bs.aux_message(&o->bs, 0, AUX_PACKET_INFO, &r, int32_t(sizeof r)) != 0) {
                        status = 1;
                        break;
                    }
                    if (r.end_of_stream) break;
                    if (r.size > 0 && o->file && std::fwrite(r.data, 1, size_t(r.size), o->file) != size_t(r.size)) {
                        std::fprintf(stderr, "mpgdmux demux: cannot write %s\n", o->path.c_str());
                        status = 1;
                        break;
                    }
                    record_packet(*o, r);
                    if (run.progress) show_progress(run, r.payload_position + r.size);
                }
                if (status) break;
            }
        }
        if (run.progress) std::fputc('\n', stderr);
    } while (false);
    finished = seconds_now();

    FILE* summary = run.packets ? stderr : stdout;
    if (run.json && !status) {
        std::printf("{\"name\": ");
        json_string(stdout, name);
        std::printf(", \"delivery\": \"%s\",\n \"file\": ", pull ? "pull" : "copy");
        json_file_info(stdout, file);
        std::printf(",\n \"outputs\": [");
        for (size_t i = 0; i < outputs.size(); ++i) {
            const output& o = *outputs[i];
            std::printf("%s\n  {\"program\": %d, \"stream\": %d, \"path\": ", i ? "," : "", o.program, o.stream);
            json_string(stdout, o.path.c_str());
            std::printf(", \"records\": %" PRId64 ", \"bytes\": %" PRId64 ", \"first_pts\": %" PRId64
                        ", \"last_pts\": %" PRId64 "}",
                        o.records, o.bytes, o.first_pts, o.last_pts);
        }
        std::printf("]}\n");
    }
    int64_t payload = 0;
    bool header = false;
    for (output* o : outputs) {
        payload += o->bytes;
        if (o->file && std::fclose(o->file) != 0) status = 1;
        // With --null --pull the records of every stream came through one
        // output: only the total below means something.
        bool per_stream = !(run.null_sink && pull);
        if (per_stream && !run.json && (!status || o->records)) {
            // A table whose numbers line up; the file name, of any length, comes last.
            if (!header) std::fprintf(summary, "%8s %10s %12s %12s  %s\n", "records", "bytes", "first pts", "last pts",
                                      run.null_sink ? "stream (not written)" : "file");
            header = true;
            std::fprintf(summary, "%8" PRId64 " %10" PRId64 " %12" PRId64 " %12" PRId64 "  %s\n", o->records, o->bytes,
                         o->first_pts, o->last_pts, o->path.c_str());
        }
        delete o;
    }
    mpegDemuxFree(inst);  // closes the source and frees the parsers
    if (run.null_sink && !status) {
        double elapsed = finished - opened;
        double mb = double(run.file_size) / 1e6;
        std::fprintf(summary,
                     "%.1f MB demultiplexed (%" PRId64 " payload bytes, %s delivery) in %.3f s: %.0f MB/s; open %.2f ms\n",
                     mb, payload, pull ? "pull" : "copy", elapsed, elapsed > 0 ? mb / elapsed : 0.0,
                     (opened - started) * 1e3);
    }
    return status;
}

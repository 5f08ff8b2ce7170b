// The library's benchmark cases, all through the public API, over the large
// inputs made by bench/make_inputs.sh. Each case reports MB/s of source bytes.
//
//   MPGDMUX_BENCH_DIR   where the inputs are (default /tmp/mpgdmux-bench)
//   MPGDMUX_BENCH_SIZE  400 (default) or 40: which set of inputs to use
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_host.h"

namespace {

// The benchmark cases hold bare pointers to these records, so a record must stay in place until
// the last case has run. The transport flag decides how stream mode addresses the streams and
// whether the index cases are registered.
struct input_file {
    std::string label;
    std::string path;
    bool transport = false;
};

// The two indices are the ones the library's calls take, while info supplies the pid or stream ids
// that stream mode routes by.
struct stream_ref {
    int32_t program;
    int32_t stream;
    stream_info_struct info;
};

// The instance gets the address of host as its callback argument, so an opened must not be copied
// or moved between open_file and close_file.
struct opened {
    bench::host host;
    mpgdmux_instance* inst = nullptr;
    file_info_struct file{};
    std::vector<stream_ref> streams;
};

// A failure marks the benchmark as skipped but frees nothing: o may already own an instance, so
// callers run close_file after a false result too.
bool open_file(opened& o, const std::string& path, benchmark::State& state) {
    o.inst = bench::new_instance(&o.host);
    if (!o.inst) {
        state.SkipWithError("mpegDemuxNew failed");
        return false;
    }
    if (mpegDemuxOpen(o.inst, 0, path.c_str()) != 0 || mpegDemuxGetFileInfo(o.inst, &o.file) != 0) {
        state.SkipWithError(("cannot open " + path).c_str());
        return false;
    }
    for (int32_t p = 0; p < o.file.num_programs; ++p) {
        program_info_struct pi;
        // Programs and streams whose query fails are left out, so the list can be shorter than the
        // file's counts. Its order is by program, then by stream.
        if (mpegDemuxGetProgramInfo(o.inst, &pi, p) != 0) continue;
        for (int32_t s = 0; s < pi.num_streams; ++s) {
            stream_ref r{p, s, {}};
            if (mpegDemuxGetStreamInfo(o.inst, &r.info, p, s) == 0) o.streams.push_back(r);
        }
    }
    // Later code relies on at least one entry: picked takes front() and back(), and the pull loop
    // uses outputs[0].
    if (o.streams.empty()) {
        state.SkipWithError("no streams");
        return false;
    }
    return true;
}

void close_file(opened& o) {
    if (o.inst) mpegDemuxFree(o.inst);
    o.inst = nullptr;
}

// Wall time of a case's timed loop, for a plain MB/s figure (the library's
// own rate counters print with k and M prefixes).
struct stopwatch {
    // Timing begins when the object is constructed, so declare it directly before the timed loop,
    // after the setup.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// The rate counts source bytes even when one stream is delivered, which keeps the cases
// comparable. For example, 400,000,000 bytes over 5 iterations in 2 seconds gives 1000 MB/s.
void report_rate(benchmark::State& state, int64_t bytes_per_iteration, const stopwatch& watch) {
    double seconds = watch.seconds();
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes_per_iteration);
    if (seconds > 0)
        state.counters["MB/s"] = double(bytes_per_iteration) * double(state.iterations()) / seconds / 1e6;
}

enum class pick { all, first, last };

std::vector<stream_ref> picked(const opened& o, pick which) {
    if (which == pick::first) return {o.streams.front()};
    if (which == pick::last) return {o.streams.back()};
    return o.streams;
}

// Pushes until the source ends; false when a push failed.
bool push_to_end(mpgdmux_instance* inst, int32_t parser) {
    // A single 1 is an ordinary step, so the last result has to be remembered: 188, 1, 188, 1
    // carries on, while 1, 1 fails. Starting from 0 keeps a first 1 from counting as an error.
    int32_t previous = 0;
    for (;;) {
        int32_t r = mpegDemuxPush(inst, parser);
        if (r == 0 || r == 2) return true;
        if (r < 0 || (r == 1 && previous == 1)) return false;  // 1 twice in a row is the error flag
        previous = r;
    }
}

// The file is opened once, outside the timing. Each iteration then makes a parser, attaches fresh
// outputs, seeks to the start, drains the source and frees the parser.
void demux_case(benchmark::State& state, const input_file* in, bool pull, pick which) {
    opened o;
    if (!open_file(o, in->path, state)) return close_file(o);
    std::vector<stream_ref> chosen = picked(o, which);
    static copy_sink sink;
    // The parser is given pointers into this vector, so it is sized once and must not grow while a
    // parser exists.
    std::vector<bench::output> outputs(chosen.size());
    int64_t payload = 0;
    stopwatch watch;
    for (auto _ : state) {
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        int32_t parser = mpegDemuxNewParser(o.inst, &ps);
        if (parser == 0) {
            state.SkipWithError("mpegDemuxNewParser failed");
            break;
        }
        for (size_t i = 0; i < chosen.size(); ++i) {
            // This overwrites the whole output, callbacks and byte count included, so it has to
            // come before the bufstream is handed to the library.
            bench::init_output(&outputs[i], &sink, pull);
            mpgdmux_stream_settings ss{chosen[i].program, chosen[i].stream, &outputs[i].bs};
            if (mpegDemuxAddStream(o.inst, parser, &ss) != 0) state.SkipWithError("mpegDemuxAddStream failed");
        }
        mpegDemuxSeek(o.inst, parser, 0);
        bool ok = true;
        // Resetting here makes payload_MB the amount of the last pass, not a sum over iterations.
        payload = 0;
        if (!pull) {
            ok = push_to_end(o.inst, parser);
            for (const bench::output& out : outputs) payload += out.bytes;
        } else {
            // Every record of the parser comes out of any of its outputs' pulls.
            bufstream* bs = &outputs[0].bs;
            for (;;) {
                packet_info r;
                // init_output installed count_record, which never writes to r, so this loop
                // depends on mpegDemuxAddStream putting the library's own aux_message in its
                // place.
                if (bs->aux_message(bs, 0, AUX_PACKET_INFO, &r, int32_t(sizeof r)) != 0) {
                    ok = false;
                    break;
                }
                if (r.end_of_stream) break;
                payload += r.size;
                // Pull delivery copies nothing into the sink; this only keeps the compiler from
                // discarding the pointer.
                benchmark::DoNotOptimize(r.data);
            }
        }
        mpegDemuxFreeParser(o.inst, parser);
        if (!ok) {
            state.SkipWithError("demultiplexing failed");
            break;
        }
    }
    state.counters["payload_MB"] = double(payload) / 1e6;
    report_rate(state, o.file.file_size, watch);
    close_file(o);
}

// Unlike demux_case, each iteration creates and frees a whole instance, so that cost and the file
// reads are part of the measured time.
void stream_mode_case(benchmark::State& state, const input_file* in, size_t chunk) {
    opened cat;  // the catalogue, from file mode, names what stream mode is to route
    if (!open_file(cat, in->path, state)) return close_file(cat);
    static copy_sink sink;
    std::vector<bench::output> outputs(cat.streams.size());
    bench::feed_input input;
    // 4 MiB holds 64 chunks of 64 KiB. feed_chunk compacts the buffer when a chunk no longer fits,
    // and returns -1 if the unconsumed bytes still leave too little room.
    bench::init_input(&input, 4u << 20);
    stopwatch watch;
    for (auto _ : state) {
        bench::host h;
        mpgdmux_instance* inst = bench::new_instance(&h);
        mpgdmux_sm_init_settings init;
        std::memset(&init, 0, sizeof init);
        init.system_stream_type = cat.file.system_stream_type;
        init.input = &input.bs;
        // The buffer is shared by all iterations, so bytes left unconsumed by the last pass must
        // be dropped or they would precede the new file data.
        input.begin = input.end = 0;
        if (!inst || mpegDemuxStreamModeInit(inst, &init) != 0) {
            state.SkipWithError("mpegDemuxStreamModeInit failed");
            if (inst) mpegDemuxFree(inst);
            break;
        }
        for (size_t i = 0; i < cat.streams.size(); ++i) {
            const stream_info_struct& si = cat.streams[i].info;
            bench::init_output(&outputs[i], &sink, false);
            mpgdmux_sm_stream_settings ss;
            std::memset(&ss, 0, sizeof ss);
            if (in->transport) {
                ss.pid = si.pid;
            } else {
                ss.stream_id = si.stream_id;
                ss.substream_id = si.substream_id;
            }
            ss.output = &outputs[i].bs;
            mpegDemuxStreamModeAddStream(inst, &ss);
        }
        int fd = ::open(in->path.c_str(), O_RDONLY);
        long n;
        // The body is empty because feed_chunk both reads and announces. The loop stops on 0 at
        // the end of the file or -1 on failure, and n is tested once the descriptor and instance
        // are released.
        while ((n = bench::feed_chunk(&input, fd, chunk)) > 0) {
        }
        ::close(fd);
        mpegDemuxStreamModeDone(inst, 0);
        mpegDemuxFree(inst);
        if (n < 0) {
            state.SkipWithError("feeding failed");
            break;
        }
    }
    bench::release_input(&input);
    report_rate(state, cat.file.file_size, watch);
    close_file(cat);
}

// A parse_video of 1 serves the pictures case and 0 the packets case. The index is freed in each
// pass so that the next one builds it again.
void index_case(benchmark::State& state, const input_file* in, int32_t parse_video) {
    opened o;
    if (!open_file(o, in->path, state)) return close_file(o);
    int64_t entries = 0;
    stopwatch watch;
    for (auto _ : state) {
        if (mpegDemuxCreateIndex(o.inst, parse_video) != 0) {
            state.SkipWithError("mpegDemuxCreateIndex failed");
            break;
        }
        entries = 0;
        for (const stream_ref& s : o.streams) entries += mpegDemuxGetIndexCount(o.inst, s.program, s.stream);
        mpegDemuxFreeIndex(o.inst);
    }
    state.counters["entries"] = double(entries);
    report_rate(state, o.file.file_size, watch);
    close_file(o);
}

// One instance serves all iterations, so only the open and close pair is timed, and no byte rate
// is reported.
void probe_case(benchmark::State& state, const input_file* in) {
    bench::host h;
    mpgdmux_instance* inst = bench::new_instance(&h);
    for (auto _ : state) {
        if (mpegDemuxOpen(inst, 0, in->path.c_str()) != 0) {
            state.SkipWithError("mpegDemuxOpen failed");
            break;
        }
        mpegDemuxClose(inst);
    }
    mpegDemuxFree(inst);
}

std::vector<input_file>& inputs() {
    static std::vector<input_file> list;
    return list;
}

bool exists(const std::string& path) {
    struct stat st;
    // An empty file counts as absent, so its cases are not registered.
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir_env = std::getenv("MPGDMUX_BENCH_DIR");
    const char* size_env = std::getenv("MPGDMUX_BENCH_SIZE");
    // A variable that is set but empty falls back to the default, just like an unset one.
    std::string dir = dir_env && *dir_env ? dir_env : "/tmp/mpgdmux-bench";
    std::string size = size_env && *size_env ? size_env : "400";
    struct known {
        const char* label;
        const char* stem;
        const char* suffix;
        bool transport;
    } const kinds[] = {
        {"ts", "ts", ".ts", true},        {"m2ts", "m2ts", ".m2ts", true}, {"ps", "ps", ".mpg", false},
        {"mpeg1", "mpeg1", ".mpg", false}, {"es", "es", ".m2v", false},     {"pva", "pva", ".pva", false},
    };
    inputs().reserve(sizeof kinds / sizeof kinds[0]);
    for (const known& k : kinds) {
        // With the defaults, the ps entry becomes /tmp/mpgdmux-bench/ps-400.mpg.
        std::string path = dir + "/" + k.stem + "-" + size + k.suffix;
        if (exists(path)) inputs().push_back({k.label, path, k.transport});
    }
    if (inputs().empty()) {
        std::fprintf(stderr, "no inputs in %s: run bench/make_inputs.sh first\n", dir.c_str());
        return 1;
    }
    for (const input_file& in : inputs()) {
        // Taking addresses is sound here because the list is complete; adding an input after this
        // point could move the elements.
        const input_file* p = &in;
        auto timed = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
        timed(benchmark::RegisterBenchmark(("demux/" + in.label + "/copy/all").c_str(), demux_case, p, false, pick::all));
        timed(benchmark::RegisterBenchmark(("demux/" + in.label + "/copy/first").c_str(), demux_case, p, false,
                                           pick::first));
        timed(benchmark::RegisterBenchmark(("demux/" + in.label + "/copy/last").c_str(), demux_case, p, false,
                                           pick::last));
        timed(benchmark::RegisterBenchmark(("demux/" + in.label + "/pull/all").c_str(), demux_case, p, true, pick::all));
        timed(benchmark::RegisterBenchmark(("stream_mode/" + in.label + "/64KiB").c_str(), stream_mode_case, p,
                                           size_t(65536)));
        if (in.transport) {
            timed(benchmark::RegisterBenchmark(("index/" + in.label + "/pictures").c_str(), index_case, p, 1));
            timed(benchmark::RegisterBenchmark(("index/" + in.label + "/packets").c_str(), index_case, p, 0));
        }
        benchmark::RegisterBenchmark(("probe/" + in.label).c_str(), probe_case, p)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    // Initialize removes the flags it recognises from argv, so whatever remains is reported as an
    // error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

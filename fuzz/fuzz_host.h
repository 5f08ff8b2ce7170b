// The fuzz host: what a real host gives the library, with every promise the
// library makes to a host turned into a check that aborts (libFuzzer then keeps
// the input as a crash).
//  - an allocator that tracks live blocks, so a run can demand that nothing
//    stays allocated after mpegDemuxFree, and catches frees of foreign blocks;
//  - an error sink that formats every message (a format and its arguments that
//    disagree show up under the sanitizers);
//  - a source over the fuzz input, through the split functions or the host file
//    functions;
//  - output bufstreams that touch every byte handed to them and check the
//    packet_info records, in copy and in pull delivery;
//  - a stream-mode input that hands out exact-size copies, so a read past the
//    bytes the library asked for is caught by AddressSanitizer.
// Only the public header is used: the fuzz targets see the library as a host does.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "mpgdmux.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(condition, what) \
    do {                            \
        if (!(condition)) ::fuzz::fail(what); \
    } while (0)

// Keeps the compiler from dropping the reads that let the sanitizers see a
// pointer the library handed out.
inline void touch(const uint8_t* data, int64_t size) {
    volatile uint8_t sink = 0;
    for (int64_t i = 0; i < size; ++i) sink = uint8_t(sink ^ data[i]);
    (void)sink;
}

struct host {
    // --- allocator ---
    std::unordered_map<void*, uint32_t> live;
    int64_t allocations = 0;

    // --- sinks ---
    int64_t errors = 0;
    int32_t last_progress = 0;

    // --- source over memory (split functions or one host file) ---
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t split_pos = 0;
    struct handle_state {
        int64_t pos;
    };
    std::unordered_map<int32_t, handle_state> handles;
    int32_t next_handle = 1;
    const char* file_name = "";  // the one name host_open accepts

    host() = default;
    host(const host&) = delete;
    host& operator=(const host&) = delete;
    ~host() {
        for (auto& block : live) std::free(block.first);
    }

    static host* of(void* user) { return static_cast<host*>(user); }

    static void* malloc_ex(void* user, uint32_t size) {
        host* h = of(user);
        ++h->allocations;
        void* p = std::malloc(size ? size : 1);
        if (!p) return nullptr;
        std::memset(p, 0xA5, size);  // the library must not rely on fresh memory being zero
        h->live[p] = size;
        return p;
    }

    static void free_ex(void* user, void* block) {
        host* h = of(user);
        auto it = h->live.find(block);
        FUZZ_CHECK(it != h->live.end(), "free_ex of a block that malloc_ex did not hand out (or freed twice)");
        h->live.erase(it);
        std::free(block);
    }

    // A message must come with a format that its arguments fill.
    static void format_message(const char* format, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
    }

    static void err_printf_ex(void* user, const char* format, ...) {
        FUZZ_CHECK(format != nullptr, "error message without a format");
        va_list args;
        va_start(args, format);
        format_message(format, args);
        va_end(args);
        ++of(user)->errors;
    }

    // Warnings about a damaged source are expected; each must format.
    static void wrn_printf_ex(void*, const char* format, ...) {
        FUZZ_CHECK(format != nullptr, "warning without a format");
        va_list args;
        va_start(args, format);
        format_message(format, args);
        va_end(args);
    }

    static void quiet_printf_ex(void*, const char*, ...) { fail("the library wrote to the information sink"); }

    static int32_t prg_printf_ex(void* user, int32_t progress, const char* format, ...) {
        host* h = of(user);
        FUZZ_CHECK(format != nullptr, "progress message without a format");
        FUZZ_CHECK(progress > h->last_progress && progress <= 100, "progress values must grow, from 1 to 100");
        h->last_progress = progress;
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return 0;
    }

    static mpgdmux_resource lookup(void*, const char* name) {
        if (!std::strcmp(name, "malloc_ex")) return reinterpret_cast<mpgdmux_resource>(&host::malloc_ex);
        if (!std::strcmp(name, "free_ex")) return reinterpret_cast<mpgdmux_resource>(&host::free_ex);
        if (!std::strcmp(name, "err_printf_ex")) return reinterpret_cast<mpgdmux_resource>(&host::err_printf_ex);
        if (!std::strcmp(name, "wrn_printf_ex")) return reinterpret_cast<mpgdmux_resource>(&host::wrn_printf_ex);
        if (!std::strcmp(name, "inf_printf_ex")) return reinterpret_cast<mpgdmux_resource>(&host::quiet_printf_ex);
        if (!std::strcmp(name, "prg_printf_ex")) return reinterpret_cast<mpgdmux_resource>(&host::prg_printf_ex);
        return nullptr;
    }

    // --- split functions over the input ---
    static int32_t split_seek(void* ctx, int64_t position) {
        host* h = of(ctx);
        if (position < 0 || position > h->size) return 1;
        h->split_pos = position;
        return 0;
    }

    static int32_t split_read(void* ctx, void* buffer, int32_t count) {
        host* h = of(ctx);
        FUZZ_CHECK(count >= 0, "split_read asked for a negative count");
        int64_t n = h->size - h->split_pos;
        if (n > count) n = count;
        if (n <= 0) return 0;
        std::memcpy(buffer, h->data + h->split_pos, size_t(n));
        h->split_pos += n;
        return int32_t(n);
    }

    // --- host file functions over the input, under one name ---
    static int32_t host_open(void* ctx, const char* name) {
        host* h = of(ctx);
        if (std::strcmp(name, h->file_name) != 0) return -1;
        int32_t handle = h->next_handle++;
        h->handles[handle] = {0};
        return handle;
    }

    static int32_t host_open_w(void* ctx, const uint16_t* name) {
        char narrow[4096];
        size_t i = 0;
        for (; name[i] && i + 1 < sizeof narrow; ++i) narrow[i] = char(name[i] < 128 ? name[i] : '?');
        narrow[i] = 0;
        return host_open(ctx, narrow);
    }

    static int32_t host_seek(void* ctx, int32_t handle, int64_t position) {
        host* h = of(ctx);
        auto it = h->handles.find(handle);
        FUZZ_CHECK(it != h->handles.end(), "host_seek on a handle that is not open");
        if (position < 0 || position > h->size) return 1;
        it->second.pos = position;
        return 0;
    }

    static int32_t host_read(void* ctx, int32_t handle, void* buffer, int32_t count) {
        host* h = of(ctx);
        auto it = h->handles.find(handle);
        FUZZ_CHECK(it != h->handles.end(), "host_read on a handle that is not open");
        FUZZ_CHECK(count >= 0, "host_read asked for a negative count");
        int64_t n = h->size - it->second.pos;
        if (n > count) n = count;
        if (n <= 0) return 0;
        std::memcpy(buffer, h->data + it->second.pos, size_t(n));
        it->second.pos += n;
        return int32_t(n);
    }

    static int32_t host_close(void* ctx, int32_t handle) {
        host* h = of(ctx);
        auto it = h->handles.find(handle);
        FUZZ_CHECK(it != h->handles.end(), "host_close of a handle that is not open (or closed twice)");
        h->handles.erase(it);
        return 0;
    }

    mpgdmux_settings plain_settings() const {
        mpgdmux_settings s;
        std::memset(&s, 0, sizeof s);
        return s;
    }

    mpgdmux_settings split_settings(const uint8_t* bytes, size_t n) {
        data = bytes;
        size = int64_t(n);
        split_pos = 0;
        mpgdmux_settings s = plain_settings();
        s.split_source = 1;
        s.split_seek = &host::split_seek;
        s.split_read = &host::split_read;
        s.split_context = this;
        s.source_size = size;
        return s;
    }

    mpgdmux_settings file_settings(const uint8_t* bytes, size_t n, const char* name) {
        data = bytes;
        size = int64_t(n);
        file_name = name;
        mpgdmux_settings s = plain_settings();
        s.host_file_io = 1;
        s.host_open = &host::host_open;
        s.host_open_w = &host::host_open_w;
        s.host_seek = &host::host_seek;
        s.host_read = &host::host_read;
        s.host_close = &host::host_close;
        s.host_io_context = this;
        s.source_size = size;
        return s;
    }

    mpgdmux_instance* create(const mpgdmux_settings& s) { return mpegDemuxNew(&host::lookup, this, &s); }

    // After mpegDemuxFree: nothing of the library may remain.
    void check_released() const {
        FUZZ_CHECK(live.empty(), "blocks left allocated after mpegDemuxFree");
        FUZZ_CHECK(handles.empty(), "host files left open after mpegDemuxFree");
    }
};

inline void check_record(const packet_info& r) {
    FUZZ_CHECK(r.size >= 0, "packet_info with a negative size");
    // 1, 4 or 7 in full; a packet cut shorter than its header gives the bytes it has.
    FUZZ_CHECK(r.header_size <= 7, "packet_info header_size above 7");
    FUZZ_CHECK((r.flags & ~(PACKET_HEADER_BYTES | PACKET_LPCM_HEADER | PACKET_AFTER_GAP)) == 0,
               "packet_info with unknown flags");
    FUZZ_CHECK(((r.flags & PACKET_HEADER_BYTES) != 0) == (r.header_size != 0),
               "PACKET_HEADER_BYTES and header_size disagree");
    for (int i = r.header_size; i < 32; ++i) FUZZ_CHECK(r.header[i] == 0, "header bytes beyond header_size");
    // pts is not checked: the offsets that join MZL files and DVD cells on one
    // time line may take a time stamp below 0.
}

// A copy-delivery output: takes every byte and checks that each record
// describes exactly the bytes written since the previous one.
struct copy_output {
    bufstream bs{};  // first member: the library's bufstream* is this object
    int64_t pending = 0;  // bytes put since the last record
    int64_t total = 0;
    int64_t records = 0;
    int32_t limit;

    explicit copy_output(int32_t copy_limit = 0x7fffffff) : limit(copy_limit) {
        bs.put_bytes = &copy_output::put;
        bs.query_delivery = &copy_output::query;
        bs.aux_message = &copy_output::aux;
    }
    static copy_output* of(bufstream* b) { return reinterpret_cast<copy_output*>(b); }
    static int32_t put(bufstream* b, const uint8_t* data, int32_t n) {
        FUZZ_CHECK(n >= 0, "put_bytes with a negative count");
        FUZZ_CHECK(n == 0 || data != nullptr, "put_bytes with null data");
        touch(data, n);
        of(b)->pending += n;
        of(b)->total += n;
        return n;
    }
    static int32_t query(bufstream* b) { return of(b)->limit; }
    static int32_t aux(bufstream* b, int32_t, int32_t id, void* record, int32_t size) {
        FUZZ_CHECK(id == AUX_PACKET_INFO, "copy delivery sent an unknown message");
        FUZZ_CHECK(size == int32_t(sizeof(packet_info)) && record != nullptr, "packet_info of the wrong size");
        packet_info r;
        std::memcpy(&r, record, sizeof r);
        check_record(r);
        FUZZ_CHECK(r.data == nullptr, "copy delivery record with a data pointer");
        FUZZ_CHECK(r.end_of_stream == 0, "copy delivery record marked end_of_stream");
        FUZZ_CHECK(int64_t(r.size) == of(b)->pending, "record size differs from the bytes put for it");
        of(b)->pending = 0;
        ++of(b)->records;
        return 0;
    }
};

// A pull-delivery output: query_delivery answers 0; the library installs its
// own aux_message, which the consumer below calls.
struct pull_output {
    bufstream bs{};
    pull_output() {
        bs.query_delivery = &pull_output::query;
        bs.put_bytes = &pull_output::put;
    }
    static int32_t query(bufstream*) { return 0; }
    static int32_t put(bufstream*, const uint8_t*, int32_t) { fail("put_bytes called on a pull-delivery output"); }
};

// Asks a pull-delivery output for records until the end record (or a failure),
// reading every byte each record points at. Returns the number of records.
inline int64_t pull_to_end(bufstream* out, int64_t max_records) {
    int64_t n = 0;
    for (; n < max_records; ++n) {
        packet_info r;
        std::memset(&r, 0x5A, sizeof r);
        int32_t result = out->aux_message(out, 0, AUX_PACKET_INFO, &r, int32_t(sizeof r));
        if (result != 0) {
            FUZZ_CHECK(result == -1, "pull_packet returned neither 0 nor -1");
            return n;
        }
        check_record(r);
        if (r.end_of_stream) {
            packet_info end;
            std::memset(&end, 0, sizeof end);
            end.end_of_stream = 1;
            FUZZ_CHECK(std::memcmp(&r, &end, sizeof r) == 0, "end record is not all zero but end_of_stream");
            return n;
        }
        FUZZ_CHECK(r.size == 0 || r.data != nullptr, "pull record without data");
        touch(r.data, r.size);
    }
    fail("pull delivery did not reach its end record");
}

// Pushes a parser until the source ends. Results 1 and 2 are ambiguous (a step
// of 1 or 2 bytes, or the error / end flag), so the loop is bounded by the
// source size: each real step advances at least one byte. A DVD-Video title
// may play the same sectors in several cells, so its sources pass a larger
// `replays` (the number of times the bytes may be read).
inline void push_to_end(mpgdmux_instance* inst, int32_t parser, int64_t source_size, int64_t replays = 1) {
    int64_t advanced = 0;
    int32_t failures = 0, flags = 0;
    for (int64_t calls = 0; calls < replays * source_size + 64; ++calls) {
        int32_t r = mpegDemuxPush(inst, parser);
        if (r == 0) return;
        if (r == -1) {
            if (++failures > 64) return;  // a host gives up on a parser that keeps failing
            continue;
        }
        FUZZ_CHECK(r > 0, "mpegDemuxPush returned a value below -1");
        failures = 0;
        if (r <= 2) {
            // The error or end flag answers at once, forever; steps of one or
            // two bytes do not come a thousand times in a row.
            if (++flags > 1024) return;
            continue;
        }
        flags = 0;
        advanced += r;
        FUZZ_CHECK(advanced <= replays * source_size + 4096, "pushes advanced further than the source is long");
    }
}

// Fills the file record and reads every program and stream record, touching
// the descriptor blocks they point at. Returns the number of streams.
inline int32_t read_catalogue(mpgdmux_instance* inst, file_info_struct* file) {
    FUZZ_CHECK(mpegDemuxGetFileInfo(inst, file) == 0, "mpegDemuxGetFileInfo failed on an open source");
    FUZZ_CHECK(file->num_programs >= 0 && file->num_programs <= 32, "num_programs out of range");
    FUZZ_CHECK(file->system_stream_type >= 0 && file->system_stream_type <= 4, "system_stream_type out of range");
    int32_t streams = 0;
    for (int32_t p = 0; p < file->num_programs; ++p) {
        program_info_struct program;
        FUZZ_CHECK(mpegDemuxGetProgramInfo(inst, &program, p) == 0, "mpegDemuxGetProgramInfo failed in range");
        FUZZ_CHECK(program.num_streams >= 0 && program.num_streams <= 64, "num_streams out of range");
        FUZZ_CHECK(program.descriptor_length >= 0, "negative program descriptor_length");
        if (program.descriptor_length > 0) touch(program.descriptors, program.descriptor_length);
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct stream;
            FUZZ_CHECK(mpegDemuxGetStreamInfo(inst, &stream, p, s) == 0, "mpegDemuxGetStreamInfo failed in range");
            FUZZ_CHECK(stream.descriptor_length >= 0, "negative stream descriptor_length");
            if (stream.descriptor_length > 0) touch(stream.descriptors, stream.descriptor_length);
            ++streams;
        }
        stream_info_struct past;
        FUZZ_CHECK(mpegDemuxGetStreamInfo(inst, &past, p, program.num_streams) == 1, "stream index past the end accepted");
    }
    program_info_struct past;
    FUZZ_CHECK(mpegDemuxGetProgramInfo(inst, &past, file->num_programs) == 1, "program index past the end accepted");
    return streams;
}

// One parser over the open source with every stream attached in copy
// delivery, pushed to the end, then once more from the middle.
inline void copy_pass(mpgdmux_instance* inst, const file_info_struct& file, int32_t buffer_size, int64_t replays = 1) {
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    ps.buffer_size = buffer_size;
    int32_t parser = mpegDemuxNewParser(inst, &ps);
    if (parser == 0) return;
    FUZZ_CHECK(parser >= 1 && parser <= 64, "parser number out of range");
    std::vector<std::unique_ptr<copy_output>> outputs;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p) != 0) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            // Alternate a huge and a small copy limit: the limit bounds the chunks of unbounded packets.
            outputs.push_back(std::make_unique<copy_output>((s & 1) ? 2048 : 0x7fffffff));
            mpgdmux_stream_settings ss{p, s, &outputs.back()->bs};
            FUZZ_CHECK(mpegDemuxAddStream(inst, parser, &ss) == 0, "mpegDemuxAddStream refused a catalogue stream");
        }
    }
    // Hosts position a parser before pushing it: with a split source the
    // library reads on from wherever the split source stands until a seek.
    FUZZ_CHECK(mpegDemuxSeek(inst, parser, 0) != 1 || file.file_size == 0, "mpegDemuxSeek to 0 failed");
    push_to_end(inst, parser, file.file_size, replays);
    if (file.file_size > 1) {
        int32_t r = mpegDemuxSeek(inst, parser, file.file_size / 2);
        FUZZ_CHECK(r >= 0 && r <= 2, "mpegDemuxSeek result out of range");
        push_to_end(inst, parser, file.file_size, replays);
    }
    mpegDemuxFreeParser(inst, parser);
}

// One parser with every stream attached in pull delivery, drained by a consumer.
inline void pull_pass(mpgdmux_instance* inst, const file_info_struct& file, int32_t buffer_size, int64_t replays = 1) {
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    ps.buffer_size = buffer_size;
    int32_t parser = mpegDemuxNewParser(inst, &ps);
    if (parser == 0) return;
    std::vector<std::unique_ptr<pull_output>> outputs;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p) != 0) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            outputs.push_back(std::make_unique<pull_output>());
            mpgdmux_stream_settings ss{p, s, &outputs.back()->bs};
            FUZZ_CHECK(mpegDemuxAddStream(inst, parser, &ss) == 0, "mpegDemuxAddStream refused a catalogue stream");
            FUZZ_CHECK(outputs.back()->bs.aux_message != nullptr, "pull output without the library's aux_message");
        }
    }
    mpegDemuxSeek(inst, parser, 0);
    // Every pull record advances the parser, or ends it; so the number of
    // records is bounded by the source size (plus records of empty packets).
    if (!outputs.empty()) pull_to_end(&outputs.front()->bs, 4 * replays * file.file_size + 4096);
    mpegDemuxFreeParser(inst, parser);
}

// Two parsers over the same source, pushed in turn (with a split source they
// share one read buffer, so each refill moves the other's bytes), with the
// rest of the parser API in between: sleep and wake, size updates, the first
// split read, removing a stream, seeks.
inline void two_parser_pass(mpgdmux_instance* inst, const file_info_struct& file, int32_t buffer_size) {
    mpgdmux_parser_settings ps;
    std::memset(&ps, 0, sizeof ps);
    ps.buffer_size = buffer_size;
    int32_t a = mpegDemuxNewParser(inst, &ps);
    int32_t b = mpegDemuxNewParser(inst, &ps);
    if (a == 0 || b == 0) {
        if (a) mpegDemuxFreeParser(inst, a);
        if (b) mpegDemuxFreeParser(inst, b);
        return;
    }
    std::vector<std::unique_ptr<copy_output>> outputs;
    int32_t n = 0;
    mpgdmux_stream_settings first{-1, -1, nullptr};  // the first stream attached
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p) != 0) continue;
        for (int32_t s = 0; s < program.num_streams; ++s, ++n) {
            if (n == 0) first = {p, s, nullptr};
            outputs.push_back(std::make_unique<copy_output>());
            mpgdmux_stream_settings ss{p, s, &outputs.back()->bs};
            FUZZ_CHECK(mpegDemuxAddStream(inst, (n & 1) ? b : a, &ss) == 0, "mpegDemuxAddStream refused a catalogue stream");
        }
    }
    FUZZ_CHECK(mpegDemuxSeek(inst, a, 0) <= 2 && mpegDemuxSeek(inst, b, 0) <= 2, "mpegDemuxSeek result out of range");
    bool a_done = false, b_done = false;
    int32_t a_flags = 0, b_flags = 0;
    for (int64_t step = 0; step < 2 * file.file_size + 256 && !(a_done && b_done); ++step) {
        if (step == 3) {
            FUZZ_CHECK(mpegDemuxSleepParser(inst, a) == 0, "mpegDemuxSleepParser failed");
            int32_t w = mpegDemuxWakeParser(inst, a);
            FUZZ_CHECK(w == 0 || w == 1, "mpegDemuxWakeParser result out of range");
            int32_t u = mpegDemuxUpdateFilesize(inst, b, file.file_size);
            FUZZ_CHECK(u == 0 || u == 1, "mpegDemuxUpdateFilesize result out of range");
            FUZZ_CHECK(mpegDemuxSetFirstSplitRead(inst, a, nullptr) == 0, "mpegDemuxSetFirstSplitRead failed");
            if (n > 0) {
                FUZZ_CHECK(mpegDemuxRemoveStream(inst, a, &first) == 0, "mpegDemuxRemoveStream refused a catalogue stream");
            }
        }
        if (step == 7 && file.file_size > 3) {
            int32_t r = mpegDemuxSeek(inst, b, file.file_size / 3);
            FUZZ_CHECK(r >= 0 && r <= 2, "mpegDemuxSeek result out of range");
        }
        if (!a_done) {
            int32_t r = mpegDemuxPush(inst, a);
            FUZZ_CHECK(r >= -1, "mpegDemuxPush returned a value below -1");
            a_flags = (r == 1 || r == 2 || r == -1) ? a_flags + 1 : 0;
            a_done = r == 0 || a_flags > 64;
        }
        if (!b_done) {
            int32_t r = mpegDemuxPush(inst, b);
            FUZZ_CHECK(r >= -1, "mpegDemuxPush returned a value below -1");
            b_flags = (r == 1 || r == 2 || r == -1) ? b_flags + 1 : 0;
            b_done = r == 0 || b_flags > 64;
        }
    }
    mpegDemuxFreeParser(inst, b);
    mpegDemuxFreeParser(inst, a);
}

}  // namespace fuzz

// A host for the benchmark cases, written against the public header only: the
// system heap, an error sink, copy-delivery outputs that copy every payload into
// a host sink, pull-delivery outputs, and a stream-mode input fed from a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy_sink.h"
#include "mpgdmux.h"

namespace bench {

struct host {
    long live_blocks = 0;
    int errors = 0;
};

inline void* host_malloc(void* user, uint32_t size) {
    void* block = std::malloc(size);
    if (block) static_cast<host*>(user)->live_blocks++;
    return block;
}

inline void host_free(void* user, void* block) {
    static_cast<host*>(user)->live_blocks--;
    std::free(block);
}

inline void host_error(void* user, const char* format, ...) {
    static_cast<host*>(user)->errors++;
    va_list args;
    va_start(args, format);
    std::fputs("mpgdmux: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

inline mpgdmux_resource lookup(void*, const char* name) {
    if (!std::strcmp(name, "malloc_ex")) return reinterpret_cast<mpgdmux_resource>(host_malloc);
    if (!std::strcmp(name, "free_ex")) return reinterpret_cast<mpgdmux_resource>(host_free);
    if (!std::strcmp(name, "err_printf_ex")) return reinterpret_cast<mpgdmux_resource>(host_error);
    return nullptr;
}

inline mpgdmux_instance* new_instance(host* h) {
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    return mpegDemuxNew(lookup, h, &settings);
}

// An output; the bufstream comes first so the library's pointer is the output.
struct output {
    bufstream bs{};
    int32_t delivery = 0;  // what query_delivery answers: 0 pull, else copy
    copy_sink* sink = nullptr;
    int64_t records = 0;
    int64_t bytes = 0;
};

inline output* output_of(bufstream* bs) { return reinterpret_cast<output*>(bs); }

inline int32_t put_bytes(bufstream* bs, const uint8_t* data, int32_t count) {
    if (count > 0) copy_sink_put(output_of(bs)->sink, data, size_t(count));
    return count;
}

inline int32_t query_delivery(bufstream* bs) { return output_of(bs)->delivery; }

inline int32_t count_record(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id == AUX_PACKET_INFO && size == int32_t(sizeof(packet_info))) {
        output* o = output_of(bs);
        o->records++;
        int32_t n;
        std::memcpy(&n, static_cast<const uint8_t*>(record) + offsetof(packet_info, size), sizeof n);
        o->bytes += n;
    }
    return 0;
}

inline void init_output(output* o, copy_sink* sink, bool pull) {
    *o = output{};
    o->delivery = pull ? 0 : 0x7fffffff;
    o->sink = sink;
    o->bs.put_bytes = put_bytes;
    o->bs.query_delivery = query_delivery;
    o->bs.aux_message = count_record;
}

// A stream-mode input: the bytes the host has read and the library has not yet
// consumed, kept in one area that is compacted before each feed.
struct feed_input {
    bufstream bs{};
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t begin = 0;
    size_t end = 0;
};

inline feed_input* input_of(bufstream* bs) { return reinterpret_cast<feed_input*>(bs); }

inline int32_t input_avail(bufstream* bs) {
    feed_input* in = input_of(bs);
    return int32_t(in->end - in->begin);
}

inline uint8_t* input_peek(bufstream* bs, int32_t count) {
    feed_input* in = input_of(bs);
    if (count < 0 || size_t(count) > in->end - in->begin) return nullptr;
    return in->data + in->begin;
}

inline int32_t input_consume(bufstream* bs, int32_t count) {
    feed_input* in = input_of(bs);
    size_t held = in->end - in->begin;
    if (count < 0) return 0;
    if (size_t(count) > held) count = int32_t(held);
    in->begin += size_t(count);
    return count;
}

inline void init_input(feed_input* in, size_t capacity) {
    in->bs = bufstream{};
    in->bs.avail_bytes = input_avail;
    in->bs.peek_bytes = input_peek;
    in->bs.consume_bytes = input_consume;
    in->capacity = capacity;
    in->data = static_cast<uint8_t*>(std::aligned_alloc(4096, capacity));
    in->begin = in->end = 0;
}

inline void release_input(feed_input* in) {
    std::free(in->data);
    in->data = nullptr;
}

// Reads up to chunk more bytes from fd behind the held ones and announces them;
// returns the bytes read (0 at the end of the file), or -1 when the library failed.
inline long feed_chunk(feed_input* in, int fd, size_t chunk) {
    if (in->capacity - in->end < chunk) {
        // The held bytes move so that the next read lands on a page boundary:
        // read() into a buffer a few bytes past one is several times slower on
        // some processors, and a host would not pay for that.
        size_t held = in->end - in->begin;
        size_t at = (4096 - held % 4096) % 4096;
        std::memmove(in->data + at, in->data + in->begin, held);
        in->begin = at;
        in->end = at + held;
        if (in->capacity - in->end < chunk) return -1;  // the library holds on to too much
    }
    ssize_t n = ::read(fd, in->data + in->end, chunk);
    if (n <= 0) return 0;
    in->end += size_t(n);
    packet_info announce;
    std::memset(&announce, 0, sizeof announce);
    announce.size = int32_t(n);
    if (in->bs.aux_message(&in->bs, 0, AUX_PACKET_INFO, &announce, int32_t(sizeof announce)) != 0) return -1;
    return long(n);
}

}  // namespace bench

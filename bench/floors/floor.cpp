// The floors the demultiplexer is measured against: what reading the file costs,
// and what the least possible demultiplexing costs (walking the packet headers
// in a 1 MiB buffer filled by read(), with and without copying every payload
// out once into a host-like sink).
//
//   bench_floor read FILE       read() the file in 1 MiB blocks
//   bench_floor ts-walk FILE    walk the 188-byte transport packet headers (PID, adaptation field)
//   bench_floor ts-copy FILE    the same, copying every packet payload out
//   bench_floor ts-records FILE the least a step per packet with put_bytes and a record costs
//   bench_floor ts-handout FILE the same in pull delivery: a record pointing into the buffer
//   bench_floor ps-walk FILE    walk the packs and PES headers of a program stream
//   bench_floor ps-copy FILE    the same, copying every PES payload out
//
// Prints the bytes read, the payload bytes copied, the time and the rate.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../copy_sink.h"
#include "mpgdmux.h"

namespace {

constexpr size_t kBufferSize = 1u << 20;
constexpr size_t kTsPacket = 188;

struct reader {
    int fd;
    uint8_t* data;
    size_t begin; // next unread byte
    size_t end;   // one past the last valid byte
    uint64_t total;
    bool eof;
};

// Keeps the unread bytes at the front and fills the rest; false once nothing more arrives.
bool refill(reader& r) {
    size_t kept = r.end - r.begin;
    if (kept > 0 && r.begin > 0) std::memmove(r.data, r.data + r.begin, kept);
    r.begin = 0;
    r.end = kept;
    if (r.eof) return false;
    size_t before = r.end;
    while (r.end < kBufferSize) {
        ssize_t n = ::read(r.fd, r.data + r.end, kBufferSize - r.end);
        if (n <= 0) {
            r.eof = true;
            break;
        }
        r.end += static_cast<size_t>(n);
    }
    r.total += r.end - before;
    return r.end > before;
}

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint64_t run_read(reader& r) {
    uint64_t fold = 0;
    while (refill(r)) {
        fold += r.data[r.end - 1];
        r.begin = r.end;
    }
    return fold;
}

// A selected-PID table and one continuity counter per PID, as the least a real demultiplexer keeps.
// 192-byte packets (4 bytes before each sync byte) are told by the first bytes.
template <bool Copy>
uint64_t run_ts(reader& r, copy_sink* sink) {
    static uint8_t selected[8192];
    static uint8_t counter[8192];
    std::memset(selected, 1, sizeof selected);
    uint64_t packets = 0;
    size_t extra = 0;
    if (refill(r) && r.end >= 2 * 192 && r.data[0] != 0x47 && r.data[4] == 0x47 && r.data[196] == 0x47) extra = 4;
    const ptrdiff_t period = ptrdiff_t(kTsPacket + extra);
    do {
        const uint8_t* p = r.data + r.begin;
        const uint8_t* end = r.data + r.end;
        while (end - p >= period) {
            p += extra;
            if (p[0] != 0x47) {
                const void* sync = std::memchr(p + 1, 0x47, static_cast<size_t>(end - p - 1));
                p = sync ? static_cast<const uint8_t*>(sync) - extra : end;
                continue;
            }
            uint32_t h = be32(p);
            uint32_t pid = (h >> 8) & 0x1fff;
            uint32_t afc = (h >> 4) & 3;
            size_t offset = 4;
            if (afc & 2) offset += 1u + p[4];
            if (selected[pid]) {
                counter[pid] = static_cast<uint8_t>(h & 15);
                packets += counter[pid] == 16; // keeps the counter store observable
                if (Copy && (afc & 1) && offset < kTsPacket) copy_sink_put(sink, p + offset, kTsPacket - offset);
            }
            ++packets;
            p += kTsPacket;
        }
        r.begin = static_cast<size_t>(p - r.data);
    } while (refill(r));
    return packets;
}

bool has_pes_extension(uint8_t id) {
    return !(id == 0xbc || id == 0xbe || id == 0xbf || id == 0xf0 || id == 0xf1 || id == 0xf2 || id == 0xf8 ||
             id == 0xff);
}

// Where the payload of a PES packet of total bytes at p begins: after the
// MPEG-2 header extension, or after the MPEG-1 stuffing, buffer and time fields.
size_t pes_payload_offset(const uint8_t* p, size_t total) {
    if ((p[6] & 0xc0) == 0x80) return 9u + p[8];
    size_t i = 6;
    while (i < total && i < 6 + 16 && p[i] == 0xff) ++i;
    if (i + 2 < total && (p[i] & 0xc0) == 0x40) i += 2;
    if (i >= total) return total;
    if ((p[i] & 0xf0) == 0x20) return i + 5;
    if ((p[i] & 0xf0) == 0x30) return i + 10;
    return i + 1;
}

template <bool Copy>
uint64_t run_ps(reader& r, copy_sink* sink) {
    uint64_t packets = 0;
    while (refill(r)) {
        const uint8_t* p = r.data + r.begin;
        const uint8_t* end = r.data + r.end;
        for (;;) {
            if (end - p < 6) break;
            if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
                // Lost the packet sequence: look for the next 00 00 01.
                const uint8_t* q = p + 1;
                while (end - q >= 3) {
                    q = static_cast<const uint8_t*>(std::memchr(q, 0, static_cast<size_t>(end - q - 2)));
                    if (!q || (q[1] == 0 && q[2] == 1)) break;
                    ++q;
                }
                p = (q && end - q >= 3) ? q : end - 2;
                continue;
            }
            uint8_t id = p[3];
            if (id == 0xba) {
                if (end - p < 14) break;
                p += ((p[4] & 0xc0) == 0x40) ? 14u + (p[13] & 7u) : 12u;
                continue;
            }
            if (id < 0xba) {
                p += 4;
                continue;
            }
            size_t total = 6u + ((size_t(p[4]) << 8) | p[5]);
            if (end - p < static_cast<ptrdiff_t>(total)) break;
            if (id != 0xbb && id != 0xbe) {
                size_t offset = 6;
                if (has_pes_extension(id)) offset = pes_payload_offset(p, total);
                if (Copy && offset < total) copy_sink_put(sink, p + offset, total - offset);
                ++packets;
            }
            p += total;
        }
        r.begin = static_cast<size_t>(p - r.data);
    }
    return packets;
}

// The least any demultiplexer with this library's interface costs on a
// transport stream: the host makes one call per packet (through a pointer, as
// it calls an export), and that step hands the payload over with put_bytes
// and a zeroed 78-byte record with aux_message (copy delivery), or fills the
// host's record with a pointer into the buffer (pull delivery). Nothing else:
// no argument checks, no continuity, PES length or source-end bookkeeping.
struct record_host {
    bufstream bs;  // first member: the step's bufstream pointer is this object
    copy_sink* sink;
    uint64_t records;
    uint64_t bytes;
    int64_t last_pts;
};

int32_t record_put(bufstream* bs, const uint8_t* data, int32_t n) {
    copy_sink_put(reinterpret_cast<record_host*>(bs)->sink, data, size_t(n));
    return n;
}

void count_record(record_host* h, const void* record) {
    int32_t n;
    int64_t pts;
    std::memcpy(&n, static_cast<const uint8_t*>(record) + offsetof(packet_info, size), sizeof n);
    std::memcpy(&pts, static_cast<const uint8_t*>(record) + offsetof(packet_info, pts), sizeof pts);
    h->records += 1;
    h->bytes += uint64_t(n);
    if (pts >= 0) h->last_pts = pts;
}

int32_t record_aux(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    count_record(reinterpret_cast<record_host*>(bs), record);
    return 0;
}

// Word stores: a memset of 78 bytes can become rep stos, which costs more
// than the rest of the step.
void zero_record(packet_info* record) {
    auto* b = reinterpret_cast<uint8_t*>(record);
    const uint64_t zero = 0;
    size_t i = 0;
    for (; i + 8 <= sizeof(packet_info); i += 8) std::memcpy(b + i, &zero, 8);
    std::memcpy(b + i, &zero, sizeof(packet_info) - i);
}

struct ts_stepper {
    reader* r;
    size_t extra;
    int64_t position;
    bufstream* out;
};

// One step: to the next packet with payload, delivered; 0 at the end.
[[gnu::noinline]] int32_t ts_record_step(ts_stepper* s, packet_info* pull) {
    reader& r = *s->r;
    const size_t period = kTsPacket + s->extra;
    for (;;) {
        if (r.end - r.begin < period) {
            if (!refill(r)) return 0;
            continue;
        }
        const uint8_t* p = r.data + r.begin + s->extra;
        if (p[0] != 0x47) {
            r.begin += 1;
            s->position += 1;
            continue;
        }
        uint32_t h = be32(p);
        size_t offset = 4;
        if (h & 0x20) offset += 1u + p[4];
        int64_t at = s->position + int64_t(s->extra);
        r.begin += period;
        s->position += int64_t(period);
        if (!(h & 0x10) || offset >= kTsPacket) continue;
        const int32_t n = int32_t(kTsPacket - offset);
        packet_info local;
        packet_info* record = pull ? pull : &local;
        zero_record(record);
        record->size = n;
        record->packet_position = at;
        record->payload_position = at + int64_t(offset);
        record->pts = -1;
        if (pull) {
            record->data = p + offset;
            return int32_t(period);
        }
        if (s->out->put_bytes(s->out, p + offset, n) != n) return -1;
        return s->out->aux_message(s->out, 0, AUX_PACKET_INFO, &local, int32_t(sizeof local)) != 0 ? -1
                                                                                                  : int32_t(period);
    }
}

template <bool Pull>
uint64_t run_ts_records(reader& r, copy_sink* sink) {
    record_host host{};
    host.bs.put_bytes = record_put;
    host.bs.aux_message = record_aux;
    host.sink = sink;
    host.last_pts = -1;
    ts_stepper s{&r, 0, 0, &host.bs};
    if (refill(r) && r.end >= 2 * 192 && r.data[0] != 0x47 && r.data[4] == 0x47 && r.data[196] == 0x47) s.extra = 4;
    int32_t (*volatile step)(ts_stepper*, packet_info*) = ts_record_step;
    packet_info record;
    while (step(&s, Pull ? &record : nullptr) > 0) {
        if (Pull) count_record(&host, &record);
    }
    return host.records;
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s read|ts-walk|ts-copy|ts-records|ts-handout|ps-walk|ps-copy FILE\n", argv[0]);
        return 2;
    }
    reader r{};
    r.fd = ::open(argv[2], O_RDONLY);
    if (r.fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    // Page-aligned, as read() into a buffer that sits a few bytes past a page
    // boundary (where malloc puts large blocks) runs several times slower on
    // some processors: the floor is the best case.
    r.data = static_cast<uint8_t*>(std::aligned_alloc(4096, kBufferSize));
    static copy_sink sink;
    const char* mode = argv[1];
    double start = now();
    uint64_t units;
    if (!std::strcmp(mode, "read")) units = run_read(r);
    else if (!std::strcmp(mode, "ts-walk")) units = run_ts<false>(r, &sink);
    else if (!std::strcmp(mode, "ts-copy")) units = run_ts<true>(r, &sink);
    else if (!std::strcmp(mode, "ts-records")) units = run_ts_records<false>(r, &sink);
    else if (!std::strcmp(mode, "ts-handout")) units = run_ts_records<true>(r, &sink);
    else if (!std::strcmp(mode, "ps-walk")) units = run_ps<false>(r, &sink);
    else if (!std::strcmp(mode, "ps-copy")) units = run_ps<true>(r, &sink);
    else {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    double seconds = now() - start;
    std::printf("%s: %llu bytes read, %llu payload bytes copied in %llu calls, %llu units, %.4f s, %.1f MB/s (check %u)\n",
                mode, (unsigned long long)r.total, (unsigned long long)sink.bytes, (unsigned long long)sink.calls,
                (unsigned long long)units, seconds, seconds > 0 ? double(r.total) / seconds / 1e6 : 0.0, sink.check);
    std::free(r.data);
    ::close(r.fd);
    return 0;
}

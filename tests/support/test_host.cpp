/*
 * Implements the callbacks that the library reaches through lookup_fn, the settings and the
 * bufstreams, all working on memory. Host callbacks cast their user or context pointer back to
 * test_host, and bufstream callbacks cast the bufstream* to the structure that begins with it.
 * They leave counts and data in that object and obey the failure fields a test sets there. A test
 * fills files or passes split data, gets settings from host_files or split, and hands them to
 * create. The host must outlive the instance, which holds pointers to it.
 */
#include "test_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

test_host* host_of(void* user) { return static_cast<test_host*>(user); }

void* host_malloc(void* user, uint32_t size) {
    test_host* h = host_of(user);
    ++h->allocations;
    // The count was raised first, so fail_at is 1-based. With fail_at 3 the third call fails and
    // the fourth succeeds, unless fail_all_after is set.
    if (h->fail_at > 0 && (h->allocations == h->fail_at || (h->fail_all_after && h->allocations > h->fail_at)))
        return nullptr;
    // A request for 0 bytes still gets a block, so null can only mean failure.
    void* p = std::malloc(size ? size : 1);
    if (p) {
        std::memset(p, 0xA5, size);  // catch reads of memory the library never wrote
        h->live[p] = size;
    }
    return p;
}

void host_free_fn(void* user, void* block) {
    test_host* h = host_of(user);
    auto it = h->live.find(block);
    // A second free of the same block also lands here, as does a null pointer. It is counted and
    // not passed to std::free.
    if (it == h->live.end()) {
        ++h->foreign_frees;
        return;
    }
    h->live.erase(it);
    std::free(block);
}

// Text beyond 4095 characters is cut off.
std::string format_text(const char* format, va_list args) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

void host_err(void* user, const char* format, ...) {
    va_list args;
    va_start(args, format);
    host_of(user)->errors.push_back({format, format_text(format, args)});
    va_end(args);
}

void host_wrn(void* user, const char* format, ...) {
    va_list args;
    va_start(args, format);
    host_of(user)->warnings.push_back({format, format_text(format, args)});
    va_end(args);
}

// With stop_progress_at 50, progress 49 returns 0 and 50 returns 1; a negative setting never
// stops.
int32_t host_prg(void* user, int32_t progress, const char*, ...) {
    test_host* h = host_of(user);
    h->progress.push_back(progress);
    return (h->stop_progress_at >= 0 && progress >= h->stop_progress_at) ? 1 : 0;
}

// The functions are cast to one common pointer type, so a caller must cast each back to its real
// signature. Warnings and information messages share one sink, and an unknown name gives null.
mpgdmux_resource lookup_fn(void*, const char* name) {
    std::string n = name;
    if (n == "malloc_ex") return reinterpret_cast<mpgdmux_resource>(host_malloc);
    if (n == "free_ex") return reinterpret_cast<mpgdmux_resource>(host_free_fn);
    if (n == "err_printf_ex") return reinterpret_cast<mpgdmux_resource>(host_err);
    if (n == "wrn_printf_ex" || n == "inf_printf_ex") return reinterpret_cast<mpgdmux_resource>(host_wrn);
    if (n == "prg_printf_ex") return reinterpret_cast<mpgdmux_resource>(host_prg);
    return nullptr;
}

// --- host file functions ---
int32_t file_open(void* ctx, const char* name) {
    test_host* h = host_of(ctx);
    // Counted before the lookup, so failed opens are included.
    ++h->opens;
    if (!h->files.count(name)) return -1;
    // Works for one open only. Handle 0 is valid here, as failure is reported by -1.
    if (h->open_handle_zero) {
        h->open_handle_zero = 0;
        h->handles[0] = {name, 0};
        return 0;
    }
    int32_t handle = h->next_handle++;
    h->handles[handle] = {name, 0};
    return handle;
}

int32_t file_open_w(void* ctx, const uint16_t* name) {
    std::string narrow;
    // Units outside ASCII become '?', so such a file must be stored in files under a name with '?'
    // in those places.
    for (; *name; ++name) narrow.push_back(char(*name < 128 ? *name : '?'));
    return file_open(ctx, narrow.c_str());
}

int32_t file_seek(void* ctx, int32_t handle, int64_t position) {
    test_host* h = host_of(ctx);
    ++h->seeks;
    auto it = h->handles.find(handle);
    // Nonzero reports failure. A position past the end is accepted, and the next read then returns
    // 0.
    if (h->fail_seeks || it == h->handles.end() || position < 0) return 1;
    it->second.pos = position;
    return 0;
}

int32_t file_read(void* ctx, int32_t handle, void* buffer, int32_t count) {
    test_host* h = host_of(ctx);
    ++h->reads;
    auto it = h->handles.find(handle);
    if (h->fail_reads || it == h->handles.end() || count <= 0) return 0;
    const bytes& data = h->files[it->second.name];
    int64_t pos = it->second.pos;
    if (pos >= int64_t(data.size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(data.size()) - pos);
    // Of 1000 bytes, a read of 4096 at position 900 yields 100, or 30 with a read_limit of 30.
    if (h->read_limit > 0) n = std::min<int64_t>(n, h->read_limit);
    std::memcpy(buffer, data.data() + pos, size_t(n));
    it->second.pos += n;
    h->furthest_read = std::max(h->furthest_read, it->second.pos);
    return int32_t(n);
}

int32_t file_close(void* ctx, int32_t handle) {
    test_host* h = host_of(ctx);
    ++h->closes;
    // Closing an unknown handle has no effect beyond the count.
    h->handles.erase(handle);
    return 0;
}

// --- split functions ---
int32_t split_seek_fn(void* ctx, int64_t position) {
    test_host* h = host_of(ctx);
    ++h->split_seeks;
    h->last_split_context = ctx;
    if (h->fail_seeks || position < 0) return 1;
    h->split_pos = position;
    return 0;
}

int32_t split_read_fn(void* ctx, void* buffer, int32_t count) {
    test_host* h = host_of(ctx);
    ++h->split_reads;
    h->last_split_context = ctx;
    if (h->fail_reads || count <= 0) return 0;
    int64_t end = int64_t(h->split_data.size());
    // Simulates an earlier end: with 1000 bytes, a stop at 600 and position 500, a read of 200
    // returns 100.
    if (h->split_stop_at >= 0) end = std::min(end, h->split_stop_at);
    if (h->split_pos >= end) return 0;
    int64_t n = std::min<int64_t>(count, end - h->split_pos);
    if (h->read_limit > 0) n = std::min<int64_t>(n, h->read_limit);
    std::memcpy(buffer, h->split_data.data() + h->split_pos, size_t(n));
    h->split_pos += n;
    h->furthest_read = std::max(h->furthest_read, h->split_pos);
    return int32_t(n);
}

// --- output bufstream ---
memory_output* output_of(bufstream* bs) { return reinterpret_cast<memory_output*>(bs); }

int32_t out_put(bufstream* bs, const uint8_t* data, int32_t n) {
    memory_output* o = output_of(bs);
    ++o->put_calls;
    // With put_short_by 10, an offer of 100 bytes stores and reports 90; smaller offers than that
    // shortfall store nothing.
    int32_t take = n - o->put_short_by;
    if (take < 0) take = 0;
    o->data.insert(o->data.end(), data, data + take);
    return take;
}

int32_t out_query(bufstream* bs) {
    memory_output* o = output_of(bs);
    ++o->queries;
    return o->delivery;
}

int32_t out_aux(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    memory_output* o = output_of(bs);
    // The record is copied, so it stays valid after the call. Other messages are not stored but
    // get the same result.
    if (id == AUX_PACKET_INFO && size == int32_t(sizeof(packet_info))) {
        packet_info info;
        std::memcpy(&info, record, sizeof info);
        o->records.push_back(info);
    }
    return o->aux_result;
}

// --- input bufstream ---
memory_input* input_of(bufstream* bs) { return reinterpret_cast<memory_input*>(bs); }

int32_t in_avail(bufstream* bs) { return int32_t(input_of(bs)->held.size()); }

// The pointer leads into held, so the next feed or consume may invalidate it. Peeking 0 bytes
// works only while something is held.
uint8_t* in_peek(bufstream* bs, int32_t n) {
    memory_input* in = input_of(bs);
    ++in->peek_calls;
    if (in->peek_fails > 0) {
        --in->peek_fails;
        return nullptr;
    }
    if (n < 0 || size_t(n) > in->held.size() || in->held.empty()) return nullptr;
    return in->held.data();
}

int32_t in_consume(bufstream* bs, int32_t n) {
    memory_input* in = input_of(bs);
    // A request for more than is held removes nothing, though the call still returns 0.
    if (n > 0 && size_t(n) <= in->held.size()) {
        in->held.erase(in->held.begin(), in->held.begin() + n);
        in->consumed += n;
    }
    return 0;
}

}  // namespace

test_host::test_host() = default;
test_host::~test_host() {
    // Releases what the library left behind, so leaks have to be checked through live_blocks
    // before the host goes away.
    for (auto& [block, size] : live) std::free(block);
}

std::vector<std::string> test_host::error_texts() const {
    std::vector<std::string> out;
    for (const auto& m : errors) out.push_back(m.text);
    return out;
}

std::vector<std::string> test_host::error_formats() const {
    std::vector<std::string> out;
    for (const auto& m : errors) out.push_back(m.format);
    return out;
}

// Zeroing the whole structure turns every mode off and leaves the callbacks null; the other two
// builders start from this.
mpgdmux_settings test_host::system_files() const {
    mpgdmux_settings s;
    std::memset(&s, 0, sizeof s);
    return s;
}

// The announced size is independent of the real contents, so a test can make them disagree.
mpgdmux_settings test_host::host_files(int64_t size) {
    mpgdmux_settings s = system_files();
    s.host_file_io = 1;
    s.host_open = file_open;
    s.host_open_w = file_open_w;
    s.host_seek = file_seek;
    s.host_read = file_read;
    s.host_close = file_close;
    s.host_io_context = this;
    s.source_size = size;
    return s;
}

mpgdmux_settings test_host::split(const bytes& data) {
    // The host reads from its own copy, so the caller's vector need not live on. A new call
    // replaces the data and rewinds.
    split_data = data;
    split_pos = 0;
    mpgdmux_settings s = system_files();
    s.split_source = 1;
    s.split_seek = split_seek_fn;
    s.split_read = split_read_fn;
    s.split_context = this;
    s.source_size = int64_t(data.size());
    return s;
}

mpgdmux_resource_lookup test_host::lookup() const { return lookup_fn; }

mpgdmux_instance* test_host::create(const mpgdmux_settings& settings) {
    return mpegDemuxNew(lookup(), this, &settings);
}

memory_output::memory_output() : memory_output(0x7fffffff) {}

memory_output::memory_output(int32_t delivery_answer) : delivery(delivery_answer) {
    bs.put_bytes = out_put;
    bs.query_delivery = out_query;
    bs.aux_message = out_aux;
}

// Goes through the slot in bs, so it reaches the library only after the library has put its
// function there; until then it calls out_aux.
int32_t memory_output::pull(packet_info* record, int32_t size) {
    return bs.aux_message(&bs, 0, AUX_PACKET_INFO, record, size);
}

// aux_message stays null here, so it must be installed before the first feed.
memory_input::memory_input() {
    bs.avail_bytes = in_avail;
    bs.peek_bytes = in_peek;
    bs.consume_bytes = in_consume;
}

// The bytes are appended before the announcement, so the library can peek and consume them during
// the call.
int32_t memory_input::feed(const uint8_t* data, size_t n) {
    held.insert(held.end(), data, data + n);
    packet_info info;
    std::memset(&info, 0, sizeof info);
    info.size = int32_t(n);
    return bs.aux_message(&bs, 0, AUX_PACKET_INFO, &info, int32_t(sizeof info));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

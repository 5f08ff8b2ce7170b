/*
 * Reads the head of a pipe into memory and lets the library catalogue it from there. read_window
 * fills the window; window_probe::open then serves it to the library through the seek and read
 * callbacks and copies the catalogue into streams_. The library's messages gather in messages_
 * through the callback that lookup hands out. json_members needs the instance, so it has to be
 * called before close.
 */
#include "stream_discovery.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli_common.h"
#include "json_catalogue.h"

bool read_window(FILE* in, size_t limit, stream_window* window) {
    window->bytes.resize(limit);
    size_t held = 0;
    while (held < limit) {
        size_t n = std::fread(window->bytes.data() + held, 1, limit - held, in);
        held += n;
        // A short read is not the end of a pipe; only a read of 0 bytes leads to the error and end
        // checks.
        if (n > 0) continue;
        if (std::ferror(in)) {
            // A read that a signal broke off: the run says why it ends.
            if (errno != EINTR)
                std::fprintf(stderr, "mpgdmux stream: reading standard input failed: %s\n", std::strerror(errno));
            return false;
        }
        window->ended = true;
        break;
    }
    // Drops the unfilled tail, so that the size of bytes is the count really read.
    window->bytes.resize(held);
    return true;
}

window_probe::~window_probe() { close(); }

void window_probe::close() {
    if (inst_) mpegDemuxFree(inst_);
    inst_ = nullptr;
    // The entries' descriptors went with the instance. file_ and messages_ are kept and can still
    // be read.
    streams_.clear();
}

std::string window_probe::json_members() const {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return "";
    std::fprintf(out, ",\n \"file\": ");
    json_file_info(out, file_);
    std::fprintf(out, ",\n \"programs\": ");
    json_programs(out, inst_, file_, &frames_);
    // text and size are final only once the stream is closed, and the buffer is then the caller's
    // to free.
    std::fclose(out);
    std::string members(text, size);
    std::free(text);
    return members;
}

int32_t window_probe::seek(void* context, int64_t position) {
    auto* s = static_cast<memory_source*>(context);
    // A position equal to size is valid, and the next read returns 0 there.
    if (position < 0 || position > s->size) return 1;
    s->position = position;
    return 0;
}

int32_t window_probe::read(void* context, void* buffer, int32_t count) {
    auto* s = static_cast<memory_source*>(context);
    int64_t left = s->size - s->position;
    // Compared in 64 bits before narrowing: with 100 bytes left, a count of 4096 gives 100.
    int32_t n = count < left ? count : int32_t(left);
    if (n <= 0) return 0;
    std::memcpy(buffer, s->data + s->position, size_t(n));
    s->position += n;
    return n;
}

// The probe's messages are kept, not printed: an open that succeeds may have
// said something on the way that is no error.
void window_probe::message(void* user, const char* format, ...) {
    // A longer message is cut to 511 characters and the terminator.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static_cast<window_probe*>(user)->messages_.emplace_back(text);
}

mpgdmux_resource window_probe::lookup(void*, const char* name) {
    if (!std::strcmp(name, "err_printf_ex")) return reinterpret_cast<mpgdmux_resource>(message);
    return nullptr;
}

bool window_probe::open(const stream_window& window, int32_t probe_mib) {
    // Only the pointer is kept, so the window must stay alive and unresized while the library can
    // still read from it.
    source_.data = window.bytes.data();
    source_.size = int64_t(window.bytes.size());
    source_.position = 0;
    if (source_.size == 0) return false;
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.probe_size_mib = probe_mib;
    settings.split_source = 1;
    settings.split_seek = seek;
    settings.split_read = read;
    // The library gets the address of a member, which holds because the object cannot be copied or
    // moved.
    settings.split_context = &source_;
    settings.source_size = source_.size;
    inst_ = mpegDemuxNew(lookup, this, &settings);
    if (!inst_) {
        messages_.emplace_back("cannot create the library instance");
        return false;
    }
    // The name is not read for a split source.
    if (mpegDemuxOpen(inst_, 0, "-") != 0 || mpegDemuxGetFileInfo(inst_, &file_) != 0) return false;
    for (int32_t p = 0; p < file_.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst_, &program, p) != 0) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            // p and s are the library's own indexes, so an entry that is skipped leaves a gap and
            // does not renumber the rest.
            found_stream f{p, s, {}, {}};
            if (mpegDemuxGetStreamInfo(inst_, &f.info, p, s) == 0) streams_.push_back(f);
        }
    }
    // The window is in memory: reading the first audio frames from it is cheap.
    frames_ = read_first_frames(inst_, file_, &messages_);
    for (found_stream& f : streams_) f.frame = frames_.of(f.program, f.stream);
    return true;
}

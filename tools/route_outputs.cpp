/*
 * Groups the streams a probe found into routes, opens their files and supplies the callbacks that
 * write delivered bytes and note time stamps. plan_all_streams only fills the list; open_files
 * must then give each output_file its handle before output_put can write. close_files drops the
 * handles but keeps the created flags, which remove_files goes by. The list owns the outputs, and
 * the callbacks reach them through the bufstream they start with.
 */
#include "route_outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream_names.h"

namespace {

int32_t output_put(bufstream* bs, const uint8_t* data, int32_t n) {
    // The cast holds only while bs is the first member of route_output; a member placed before it
    // would shift each field used here.
    auto* out = reinterpret_cast<route_output*>(bs);
    if (n <= 0) return n;
    // Each file of the route gets the same n bytes. A short write ends the loop: files earlier in
    // the list have this block, later ones do not, and written stays as it was.
    for (output_file& f : out->files) {
        if (std::fwrite(data, 1, size_t(n), f.file) == size_t(n)) continue;
        // A closed pipe ends the run through SIGPIPE, which says so itself.
        if (!out->failed && errno != EPIPE)
            std::fprintf(stderr, "mpgdmux stream: writing '%s' failed: %s\n", f.path.c_str(), std::strerror(errno));
        // Set after the message above, which is printed only while this is still false;
        // close_files also reads it and then prints nothing for this output.
        out->failed = true;
        return 0;
    }
    // Counts the route's bytes once, however many files took them: 188 bytes sent to two files add
    // 188.
    out->written += n;
    return n;
}

int32_t output_query(bufstream*) { return 0x7fffffff; }  // copy delivery

int32_t output_record(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    // The size test keeps the copy below within the record.
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    auto* out = reinterpret_cast<route_output*>(bs);
    packet_info r;
    std::memcpy(&r, record, sizeof r);
    ++out->records;
    // A negative pts counts as no time stamp. The first is the first to arrive, not the smallest:
    // 9000 then 6000 gives first_pts 9000 and last_pts 6000.
    if (r.pts >= 0) {
        if (out->first_pts < 0) out->first_pts = r.pts;
        out->last_pts = r.pts;
    }
    return 0;
}

}  // namespace

route_output* new_route_output(output_list* outputs) {
    // The list holds pointers, so the returned address stays good when the vector grows.
    outputs->push_back(std::make_unique<route_output>());
    route_output* out = outputs->back().get();
    out->bs.put_bytes = output_put;
    out->bs.query_delivery = output_query;
    out->bs.aux_message = output_record;
    return out;
}

void plan_all_streams(const window_probe& probe, const std::string& dir, output_list* outputs) {
    const int32_t type = probe.file().system_stream_type;
    const bool by_pid = type == SYSTEM_STREAM_TS || type == SYSTEM_STREAM_PVA;
    for (const found_stream& f : probe.streams()) {
        // Only the key this container routes by is filled in, the other stays 0, so comparing both
        // finds the route: PID 256 gives 256 and 0, stream_id 0xe0 in a program stream gives 0 and
        // 0xe0.
        int32_t pid = by_pid ? f.info.pid : 0;
        // An elementary stream is delivered whole to the first output.
        int32_t stream_id = by_pid || type == SYSTEM_STREAM_ES ? 0 : f.info.stream_id;
        route_output* out = nullptr;
        for (auto& o : *outputs)
            if (o->pid == pid && o->stream_id == stream_id) out = o.get();
        if (!out) {
            out = new_route_output(outputs);
            out->pid = pid;
            out->stream_id = stream_id;
            // Taken from the first stream on the route; later streams that share it add a file but
            // leave this alone.
            out->substream_id = f.info.substream_id;
        }
        output_file file;
        file.program = f.program;
        file.stream = f.stream;
        file.path = dir.empty() ? "-" : dir + "/" + stream_file_name(f.program, f.stream, f.info, type, f.frame);
        out->files.push_back(file);
    }
}

void note_private_streams(const output_list& outputs, int32_t type) {
    if (type != SYSTEM_STREAM_PS && type != SYSTEM_STREAM_MPEG1) return;
    for (const auto& o : outputs) {
        if (o->stream_id != 0xbd && o->stream_id != 0xbf) continue;
        std::string names;
        for (const output_file& f : o->files)
            names += (names.empty() ? "" : ", ") + (f.path == "-" ? std::string("standard output") : f.path);
        std::fprintf(stderr,
                     "mpgdmux stream: note: %s %s all of private stream %d (stream_id 0x%02x) with its substream "
                     "bytes: stream mode routes by stream_id; 'mpgdmux demux FILE' splits the substreams\n",
                     names.c_str(), o->files.size() > 1 ? "each hold" : "holds", o->stream_id == 0xbd ? 1 : 2,
                     unsigned(o->stream_id));
    }
}

bool open_files(output_list* outputs) {
    for (auto& o : *outputs) {
        for (output_file& f : o->files) {
            f.file = f.path == "-" ? stdout : std::fopen(f.path.c_str(), "wb");
            // Set before the check, so a failed open and standard output both leave it false and
            // remove_files passes them by.
            f.created = f.file && f.file != stdout;
            if (f.file) continue;
            std::fprintf(stderr, "mpgdmux stream: cannot write '%s': %s\n", f.path.c_str(), std::strerror(errno));
            // Files opened so far stay open, for close_files to close.
            return false;
        }
    }
    return true;
}

bool close_files(output_list* outputs) {
    bool ok = true;
    for (auto& o : *outputs) {
        for (output_file& f : o->files) {
            if (!f.file) continue;
            bool failed = std::fflush(f.file) != 0;
            // fclose stands left of the || so that it runs even after a failed flush; the other
            // way round the handle would leak.
            if (f.file != stdout) failed = std::fclose(f.file) != 0 || failed;
            f.file = nullptr;
            if (failed && ok && !o->failed)
                std::fprintf(stderr, "mpgdmux stream: writing '%s' failed\n", f.path.c_str());
            if (failed) ok = false;
        }
    }
    return ok;
}

void remove_files(const output_list& outputs) {
    for (const auto& o : outputs)
        for (const output_file& f : o->files)
            if (f.created) std::remove(f.path.c_str());
}


/*
 * Decides whether the probe may have missed streams, and gathers the evidence from warning lines
 * and catalogue comparisons. late_signs collects while a pass runs; its PMT changes are then set
 * against the catalogue, which needs an open instance. The part_ functions serve a second read
 * that starts at an offset in the file, and share a file_part as their context. read_whole_source
 * drives a pass whose purpose is the warnings it raises, not its output.
 */
#include "late_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cli_common.h"
#include "stream_outputs.h"

namespace {

constexpr int64_t MIB = 1024 * 1024;
constexpr int32_t MAX_WINDOW_MIB = 2047;
constexpr int32_t DEEP_SEARCH_MODE = 5;  // from this mode on the default window is 100 MiB

// One nonzero stream_type anywhere is enough; records that cannot be read count as no evidence.
bool has_stream_map(mpgdmux_instance* inst, const file_info_struct& file) {
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct stream;
            // Only a stream map gives a program stream's streams a stream_type.
            if (!mpegDemuxGetStreamInfo(inst, &stream, p, s) && stream.stream_type != 0) return true;
        }
    }
    return false;
}

// Descriptor 3 becomes handle 4; the other callbacks take the 1 off again before they use it.
int32_t part_open(void* context, const char* name) {
    auto* part = static_cast<file_part*>(context);
    part->fd = ::open(name, O_RDONLY);
    return part->fd < 0 ? -1 : part->fd + 1;  // 0 is "no file"
}

// The library counts from the start of the part: with an offset of 1000, position 20 seeks to byte
// 1020 of the file.
int32_t part_seek(void* context, int32_t handle, int64_t position) {
    const auto* part = static_cast<file_part*>(context);
    return lseek(handle - 1, part->offset + position, SEEK_SET) < 0 ? -1 : 0;
}

// May return fewer bytes than asked for, and 0 at the end of the file.
int32_t part_read(void*, int32_t handle, void* buffer, int32_t count) {
    const ssize_t n = ::read(handle - 1, buffer, size_t(count));
    return n < 0 ? -1 : int32_t(n);
}

int32_t part_close(void* context, int32_t handle) {
    auto* part = static_cast<file_part*>(context);
    part->fd = -1;
    return ::close(handle - 1);
}

}  // namespace

// A size set by the user wins over the search mode.
int32_t probe_window_mib(const mpgdmux_settings& settings) {
    if (settings.probe_size_mib > 0) return settings.probe_size_mib;
    return settings.stream_search_mode >= DEEP_SEARCH_MODE ? 100 : 2;
}

// Rounds up to whole MiB: 3,000,000 bytes need 3. An end of 0 still gives 1, and the clamp in 64
// bits comes before the narrowing to int32_t.
int32_t window_reaching(int64_t end, int64_t file_size) {
    const int64_t bytes = std::min(end, file_size);
    return int32_t(std::clamp<int64_t>((bytes + MIB - 1) / MIB, 1, MAX_WINDOW_MIB));
}

// The catalogue walk stands last, so it is made only when the cheap tests have all passed.
bool may_begin_late(mpgdmux_instance* inst, const file_info_struct& file, const mpgdmux_settings& settings) {
    const bool program_stream =
        file.system_stream_type == SYSTEM_STREAM_PS || file.system_stream_type == SYSTEM_STREAM_MPEG1;
    return program_stream && settings.probe_size_mib == 0 && file.num_titles == 0 &&
           file.file_size > int64_t(probe_window_mib(settings)) * MIB && !has_stream_map(inst, file);
}

std::vector<stream_key> catalogue_keys(mpgdmux_instance* inst, const file_info_struct& file) {
    std::vector<stream_key> keys;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct stream;
            if (!mpegDemuxGetStreamInfo(inst, &stream, p, s))
                keys.push_back({stream.pid, stream.stream_id, stream.substream_id});
        }
    }
    return keys;
}

// Counts entries, not distinct keys: a new key listed twice in `after` counts twice.
size_t count_new(const std::vector<stream_key>& before, const std::vector<stream_key>& after) {
    size_t n = 0;
    for (const stream_key& k : after) n += std::find(before.begin(), before.end(), k) == before.end();
    return n;
}

std::string late_note(size_t count, int32_t window_mib, const char* how) {
    return std::to_string(count) + (count == 1 ? " stream begins" : " streams begin") + " after the first " +
           std::to_string(window_mib) + " MiB: " + how;
}

// The context must be the late_signs itself, as the cast is not checked.
void late_signs::take(void* context, const char* line) { static_cast<late_signs*>(context)->add(line); }

void late_signs::add(const char* line) {
    const parsed_warning w = parse_warning(line);
    // The largest position is kept, so the order in which the warnings arrive does not matter.
    if (w.kind == warning_kind::not_in_catalogue && w.subject.of == warning_subject::type::stream &&
        w.position >= 0) {
        ++stream_count;
        last_stream_at = std::max(last_stream_at, w.position);
    }
    // A line is taken as one PMT version only when it has a position, no total and no not_shown
    // mark. All its PIDs are stored here; which of them are new is settled later against the
    // catalogue.
    if (w.kind == warning_kind::pmt_version && w.position >= 0 && w.total < 0 && !w.not_shown) {
        pmt_change change;
        change.program = w.subject.id;
        change.version = w.version;
        change.position = w.position;
        for (const psi_item& item : w.items) change.new_pids.push_back(item.first);
        changes.push_back(change);
    }
}

// The known list grows as versions are chosen, so each new PID is credited to the first version
// that lists it. With 256 in the catalogue, versions listing 256, 257 and then 257, 258 come back
// with 257 and 258; a version that adds nothing is dropped.
std::vector<pmt_change> late_signs::changes_with_new_pids(mpgdmux_instance* inst, const file_info_struct& file) const {
    std::vector<int32_t> known;
    for (const stream_key& k : catalogue_keys(inst, file)) known.push_back(k.pid);
    std::vector<pmt_change> found;
    for (pmt_change change : changes) {
        std::vector<int32_t> fresh;
        for (int32_t pid : change.new_pids) {
            if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
            fresh.push_back(pid);
            known.push_back(pid);
        }
        if (fresh.empty()) continue;
        change.new_pids = fresh;
        found.push_back(change);
    }
    return found;
}

// The settings keep the address of part, so it must outlive every use of the source opened with
// them. The source size is what remains after the offset, in line with the positions that
// part_seek receives.
void attach_file_part(mpgdmux_settings* settings, file_part* part, int64_t file_size) {
    settings->host_file_io = 1;
    settings->host_open = part_open;
    settings->host_seek = part_seek;
    settings->host_read = part_read;
    settings->host_close = part_close;
    settings->host_io_context = part;
    settings->source_size = file_size - part->offset;
}

bool read_whole_source(mpgdmux_instance* inst, const file_info_struct& file, progress_bar* bar) {
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        // Passes over programs without streams: the parser needs one stream to take, and the first
        // program that has one is the only one read.
        if (mpegDemuxGetProgramInfo(inst, &program, p) || program.num_streams == 0) continue;
        output_run run;
        stream_output out;
        attach_output(&out, &run, output_sink::null, false);
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        const int32_t parser = mpegDemuxNewParser(inst, &ps);
        if (parser == 0) return false;
        // The parser is handed a pointer into the local `out`, so it must be freed before this
        // scope ends.
        mpgdmux_stream_settings ss{p, 0, &out.bs};
        bool ok = mpegDemuxAddStream(inst, parser, &ss) == 0 && mpegDemuxSeek(inst, parser, 0) != 1;
        int64_t done = 0;
        // The previous result is carried along because push_result_of judges a push together with
        // the one before it.
        for (int32_t previous = 0; ok;) {
            const int32_t r = mpegDemuxPush(inst, parser);
            const push_result said = push_result_of(r, previous);
            if (said == push_result::failed) ok = false;
            if (said == push_result::end) break;
            previous = r;
            done += r;
            // Multiplied before dividing, in 64 bits: the other order would give 0 until the very
            // end.
            if (bar && file.file_size > 0) bar->show(int(done * 100 / file.file_size));
        }
        if (bar) bar->clear();
        mpegDemuxFreeParser(inst, parser);
        return ok;
    }
    return false;
}

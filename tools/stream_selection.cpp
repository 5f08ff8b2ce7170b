/*
 * Weighs the stream asked for on the command line against what a probe recognised in the first
 * bytes of standard input, and refuses with a message on stderr when the two cannot be reconciled.
 * check_input drives this: probe_applies decides whether the catalogue counts, and without it the
 * raw window is searched for a reason to report. With it, the kind of container is checked first
 * and the presence of the stream second. Nothing is kept between calls, so the probe and the
 * window passed in must describe the same bytes.
 */
#include "stream_selection.h"

#include "cli_host.h"

#include <algorithm>
#include <cstdio>

namespace {

// Containers whose streams are picked by PID; in the others a stream_id picks them. check_input
// turns down a selection of the wrong sort on this basis.
bool pid_container(int32_t type) { return type == SYSTEM_STREAM_TS || type == SYSTEM_STREAM_PVA; }

// digits is a minimum width: hex(256, 4) gives 0x0100. A negative value shows its unsigned bits,
// eight digits at most, which still fit the buffer.
std::string hex(int32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, unsigned(value));
    return text;
}

// Bytes of a well-formed ID3v2 tag the window begins with (header and footer
// included), or -1.
long long leading_tag_bytes(const std::vector<uint8_t>& b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 255 || b[4] == 255) return -1;
    // Each size byte carries seven bits, so a set top bit means this is no well-formed tag.
    if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) return -1;
    // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, and the function returns 267, or 277 with a
    // footer. The stored size leaves out the ten bytes of the header and those of the footer.
    const long long body = (static_cast<long long>(b[6]) << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
    return 10 + body + ((b[5] & 0x10) ? 10 : 0);
}

// Audio behind a tag that fills the probe window is there, only unseen: the
// probe looks for its first frames a little behind the tag.
constexpr long long AUDIO_LOOKED_FOR = 65536;
constexpr long long MIB = 1024 * 1024;
// The largest --probe-mib the message proposes; behind a longer tag only the --type 0 advice
// remains.
constexpr long long MAX_PROBE_MIB = 64;

void say_tag_fills_window(long long tag, size_t seen, const std::string& library) {
    // Rounds up to whole MiB, with room for the first frames: a tag of 1,000,000 bytes needs
    // 1,065,536, so the advice is 2.
    const long long mib = (tag + AUDIO_LOOKED_FOR + MIB - 1) / MIB;
    std::string remedy = mib <= MAX_PROBE_MIB ? "give --probe-mib " + std::to_string(mib) + ", or " : "";
    std::fprintf(stderr,
                 "mpgdmux stream: standard input could not be demultiplexed: it begins with an ID3v2 tag (MP3 "
                 "metadata) of %lld bytes, and the %zu bytes probed end before the audio behind it could be seen: "
                 "%sgive --type 0 --stream-id 0xC0 to read the audio without a probe%s\n",
                 tag, seen, remedy.c_str(), library.c_str());
}

std::string pid_text(int32_t pid) { return std::to_string(pid) + " (" + hex(pid, 4) + ")"; }

// The distinct values the catalogue holds for one field, as a list for a message.
template <typename Field>
std::string found_values(const window_probe& probe, Field field, bool pids) {
    std::string list;
    // A linear search instead of a set keeps the values in catalogue order, and many streams may
    // share one value.
    std::vector<int32_t> seen;
    for (const found_stream& f : probe.streams()) {
        int32_t v = field(f.info);
        if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
        seen.push_back(v);
        if (!list.empty()) list += ", ";
        list += pids ? pid_text(v) : hex(v, 2);
    }
    return list;
}

std::string found_pids(const window_probe& probe) {
    return found_values(probe, [](const stream_info_struct& s) { return s.pid; }, true);
}
std::string found_stream_ids(const window_probe& probe) {
    return found_values(probe, [](const stream_info_struct& s) { return int32_t(s.stream_id); }, false);
}

// One matching stream is enough. A substream_id only narrows a stream_id match and is never
// compared on its own.
bool carries(const window_probe& probe, const stream_selection& want) {
    for (const found_stream& f : probe.streams()) {
        if (want.have_pid && f.info.pid == want.pid) return true;
        if (want.have_stream_id && f.info.stream_id == want.stream_id &&
            (!want.have_substream_id || f.info.substream_id == want.substream_id))
            return true;
    }
    return false;
}

// Lists the alternatives in the same terms as the request: PIDs, substream_ids within the wanted
// stream_id, or stream_ids. The type it proposes is the one the probe found, because check_input
// skips the presence test once --type is given.
void report_absent(const stream_selection& want, const window_probe& probe, const stream_window& window) {
    const int32_t type = probe.file().system_stream_type;
    std::string found;
    if (want.have_pid) {
        found = "PIDs " + found_pids(probe);
    } else if (want.have_substream_id) {
        found = "substream_ids of stream_id " + hex(want.stream_id, 2) + ": ";
        std::string ids;
        for (const found_stream& f : probe.streams())
            if (f.info.stream_id == want.stream_id) ids += (ids.empty() ? "" : ", ") + hex(f.info.substream_id, 2);
        found += ids.empty() ? "none" : ids;
    } else {
        found = "stream_ids " + found_stream_ids(probe);
    }
    std::fprintf(stderr,
                 "mpgdmux stream: %s is not among the streams of the first %zu bytes of standard input (%s)%s; "
                 "give --type %d to read it regardless\n",
                 want.describe().c_str(), window.bytes.size(), found.c_str(),
                 window.ended ? ", which is all of it" : "", type);
}

}  // namespace

// A PID takes precedence if both are set. Meaningful only when any() holds, since the fallback
// prints stream_id whatever its value.
std::string stream_selection::describe() const {
    if (have_pid) return "PID " + pid_text(pid);
    std::string text = "stream_id " + hex(stream_id, 2);
    if (have_substream_id) text += " substream_id " + hex(substream_id, 2);
    return text;
}

// The article is part of the phrase, so that it can follow "is", "are" or "as" in a message. The
// default also covers a --type number without a case here.
const char* container_phrase(int32_t type) {
    switch (type) {
        case SYSTEM_STREAM_ES: return "an elementary stream";
        case SYSTEM_STREAM_MPEG1: return "an MPEG-1 system stream";
        case SYSTEM_STREAM_PS: return "an MPEG-2 program stream";
        case SYSTEM_STREAM_TS: return "a transport stream";
        case SYSTEM_STREAM_PVA: return "a PVA stream";
        default: return "an unknown container";
    }
}

bool probe_applies(const window_probe& probe, const stream_selection& selection) {
    if (probe.streams().empty()) return false;
    return selection.type < 0 || selection.type == probe.file().system_stream_type;
}

bool check_input(const stream_selection& want, const window_probe& probe, const stream_window& window) {
    const size_t seen = window.bytes.size();
    // Either the probe found no streams or --type names another container. With no --type it can
    // only be the former, which the code after the two --type tests relies on.
    if (!probe_applies(probe, want)) {
        // --type says what the input is: stream mode reads it as that, and an
        // absent stream shows at the end.
        if (want.type >= 0 && want.any()) return true;
        if (want.type >= 0) {
            const bool found = !probe.streams().empty();
            std::fprintf(stderr,
                         "mpgdmux stream: the probe found %s%s in the first %zu bytes of standard input, not %s; "
                         "without a selection there is nothing to write: select a stream with --pid or "
                         "--stream-id to read the input as %s regardless\n",
                         found ? container_phrase(probe.file().system_stream_type) : "no MPEG stream",
                         found ? "" : " it knows", seen, container_phrase(want.type), container_phrase(want.type));
            return false;
        }
        // The probe failed: what the library said belongs to this refusal.
        message_log said;
        // The log is filled by hand so that folded() can turn the probe's messages into one
        // string, which ends each of the three refusals below.
        said.held = probe.messages();
        const std::string library = said.folded();
        const long long tag = leading_tag_bytes(window.bytes);
        // Tested before why_refused, so that a tag too long for the window gets advice on its
        // size. A window that already holds the whole input is excluded, as a larger probe would
        // show nothing more. A 267-byte tag needs 65,803 bytes, so a 1 MiB window passes on to the
        // next test.
        if (tag >= 0 && !window.ended && tag + AUDIO_LOOKED_FOR > static_cast<long long>(seen)) {
            say_tag_fills_window(tag, seen, library);
            return false;
        }
        if (const char* why = why_refused(window.bytes.data(), seen)) {
            std::fprintf(stderr, "mpgdmux stream: standard input could not be demultiplexed: it %s%s\n", why,
                         library.c_str());
            return false;
        }
        std::fprintf(stderr,
                     "mpgdmux stream: standard input could not be demultiplexed: no MPEG stream was recognised in "
                     "its first %zu bytes%s%s\n",
                     seen,
                     want.have_pid ? "; give --type 3 if it is a transport stream"
                                   : "; give --type N and a selection if you know the container",
                     library.c_str());
        return false;
    }
    const file_info_struct& file = probe.file();
    const int32_t type = file.system_stream_type;
    if (!want.any()) return true;
    // From here on the catalogue holds and type is the container really found. This test and the
    // stream_id one below are complementary, so a selection with both a PID and a stream_id fails
    // one of them in any container.
    if (want.have_pid && !pid_container(type)) {
        std::string instead = type == SYSTEM_STREAM_ES
                                  ? "an elementary stream needs no selection (leave out --pid)"
                                  : "select by --stream-id (stream_ids " + found_stream_ids(probe) + ")";
        std::fprintf(stderr,
                     "mpgdmux stream: --pid selects a stream of a transport stream, but the first %zu bytes of "
                     "standard input are %s; %s, or give --type 3 if it is a transport stream\n",
                     seen, container_phrase(type), instead.c_str());
        return false;
    }
    if (want.have_stream_id && pid_container(type)) {
        std::fprintf(stderr, "mpgdmux stream: standard input is %s: select by --pid (PIDs %s)\n",
                     container_phrase(type), found_pids(probe).c_str());
        return false;
    }
    // With --type the user vouches for the input: an absent stream shows at the end.
    if (want.type < 0 && !carries(probe, want)) {
        report_absent(want, probe, window);
        return false;
    }
    return true;
}

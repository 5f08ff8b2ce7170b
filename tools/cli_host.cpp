/*
 * Connects the library's callbacks to the command line and turns a failed open into one plain
 * line. The library is given a lookup function and the cli_host as its user pointer; through them
 * errors collect in the message log, progress reaches the bar and a stop flag travels back.
 * Opening a source checks the file first, then lets the library try it, then compares what was
 * found with the settings. Held messages are printed, folded into another line or dropped after
 * each step, so that none is blamed on a later call.
 */
#include "cli_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Clearing after printing keeps a message from being shown again for the next failure.
void message_log::show() {
    if (held.empty()) return;
    std::string line;
    for (const std::string& m : held) line += (line.empty() ? "" : "; ") + m;
    std::fprintf(stderr, "mpgdmux%s%s: %s\n", command ? " " : "", command ? command : "", line.c_str());
    held.clear();
}

// The text starts with a space and is empty when nothing is held, so callers can append it to a
// line unconditionally.
std::string message_log::folded() {
    if (held.empty()) return "";
    std::string text = " (the library: ";
    for (size_t i = 0; i < held.size(); ++i) text += (i ? "; \"" : "\"") + held[i] + "\"";
    held.clear();
    return text + ")";
}

// Returning the argument lets a caller wrap a library call in one condition and leave on failure
// with the messages already handled.
bool message_log::settle(bool failed) {
    if (failed)
        show();
    else
        drop();
    return failed;
}

// The size test comes first because bytes up to head[9] are read. ORing the four size bytes checks
// their top bits at once: a single byte of 0x80 or more rules the tag out.
const char* why_refused(const uint8_t* head, size_t size) {
    // The library's probe reads MPEG audio and ADTS behind an ID3v2 tag header
    // (version and revision below 255, a size of four 7-bit bytes) and refuses
    // whatever else follows one.
    if (size >= 10 && !std::memcmp(head, "ID3", 3) && head[3] < 255 && head[4] < 255 &&
        ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0)
        return "begins with an ID3v2 tag (MP3 metadata), and no MPEG audio that mpgdmux reads follows it";
    return nullptr;
}

namespace {

// The two literals in progress_bar::show need at least this many characters, since a precision can
// only shorten them.
constexpr int BAR_WIDTH = 40;  // characters between the brackets

// One line of the library's, formatted (a longer one is cut).
struct message_line {
    char text[1024];
};
// vsnprintf cuts the text to 1023 characters and a terminator. The caller keeps the duty to call
// va_end.
message_line formatted(const char* format, va_list args) {
    message_line line;
    std::vsnprintf(line.text, sizeof line.text, format, args);
    return line;
}

// The text is copied into the log because the formatted buffer is a temporary that ends with the
// statement.
void hold_message(void* user, const char* format, ...) {
    va_list args;
    va_start(args, format);
    static_cast<cli_host*>(user)->messages.held.emplace_back(formatted(format, args).text);
    va_end(args);
}

// The line passed on lives only during the call, so a receiver that keeps it must copy it. The
// warning pointer is not tested here; lookup offers this sink only when it is set.
void forward_warning(void* user, const char* format, ...) {
    auto* host = static_cast<cli_host*>(user);
    va_list args;
    va_start(args, format);
    host->warning(host->warning_context, formatted(format, args).text);
    va_end(args);
}

int32_t draw_progress(void* user, int32_t percent, const char*, ...) {
    auto* host = static_cast<cli_host*>(user);
    host->bar.show(int(percent));
    return host->stop && *host->stop ? 1 : 0;
}

// The casts switch off type checking, so each sink's signature has to match by hand what the
// library calls under that name.
mpgdmux_resource lookup(void* user, const char* name) {
    if (!std::strcmp(name, "err_printf_ex")) return reinterpret_cast<mpgdmux_resource>(hold_message);
    if (!std::strcmp(name, "wrn_printf_ex") && static_cast<cli_host*>(user)->warning)
        return reinterpret_cast<mpgdmux_resource>(forward_warning);
    if (!std::strcmp(name, "prg_printf_ex")) return reinterpret_cast<mpgdmux_resource>(draw_progress);
    return nullptr;  // the library's defaults: system heap
}

bool ends_with_ignoring_case(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    // The length is compared first; otherwise the subtraction would wrap for a name shorter than
    // the tail.
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, tail, n) == 0;
}

// The slash is kept so that a file name can be appended directly: "disc/VIDEO_TS.IFO" gives
// "disc/". A bare name gives "", which title_sets_in reads as the current directory.
std::string folder_of(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash ? std::string(name, size_t(slash - name) + 1) : std::string();
}

// The title set IFO files (VTS_nn_0.IFO) in folder, sorted, as "a, b".
std::string title_sets_in(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string n = e->d_name;
            // Twelve characters less the 4 of "VTS_" and the 6 of "_0.IFO" leave two for the set
            // number, which are not checked to be digits.
            if (n.size() == 12 && strncasecmp(n.c_str(), "VTS_", 4) == 0 && ends_with_ignoring_case(n, "_0.IFO"))
                found.push_back(n);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::string list;
    for (const std::string& n : found) list += (list.empty() ? "" : ", ") + folder + n;
    return list;
}

// The file itself, before the library sees it: one line for each way a name
// can fail to be a readable file. False when reported.
bool check_file(const char* command, const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) {
        std::fprintf(stderr, "mpgdmux %s: cannot open %s: %s\n", command, name,
                     errno == ENOENT ? "No such file" : std::strerror(errno));
        return false;
    }
    // Needed before the open below, which would succeed on a directory. The name is not empty
    // here, since stat fails on an empty one, so back() is valid.
    if (S_ISDIR(st.st_mode)) {
        std::string folder = name;
        if (folder.back() != '/') folder += '/';
        const std::string sets = title_sets_in(folder);
        std::fprintf(stderr, "mpgdmux %s: %s is a directory; give a file in it%s%s\n", command, name,
                     sets.empty() ? "" : " (a DVD-Video title set: ", sets.empty() ? "" : (sets + ")").c_str());
        return false;
    }
    const int fd = open(name, O_RDONLY | O_NONBLOCK);  // a FIFO without a writer must not block here
    if (fd < 0) {
        std::fprintf(stderr, "mpgdmux %s: cannot open %s: %s\n", command, name, std::strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

// The first bytes of a file, for saying why the library refused it.
size_t read_head(const char* name, uint8_t* head, size_t size) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return 0;
    const size_t n = std::fread(head, 1, size, f);
    std::fclose(f);
    return n;
}

void say_not_recognised(const char* command, const char* name, const std::string& library) {
    uint8_t head[10];
    // The argument is evaluated first, so head is filled before it is examined. An unreadable file
    // counts as 0 bytes and gets the general message.
    const char* why = why_refused(head, read_head(name, head, sizeof head));
    if (why) {
        std::fprintf(stderr, "mpgdmux %s: no MPEG stream recognised in %s: it %s%s\n", command, name, why,
                     library.c_str());
        return;
    }
    std::fprintf(stderr,
                 "mpgdmux %s: no MPEG stream recognised in %s (mpgdmux reads MPEG program, transport and elementary "
                 "streams, DVD-Video and PVA)%s\n",
                 command, name, library.c_str());
}

// The one line of an open that failed, the library's messages folded in.
void explain_failed_open(const char* command, const char* name, message_log& messages) {
    // Has to run before folded(), which empties the log. The comparison needs the library's exact
    // wording.
    const bool unknown = std::find(messages.held.begin(), messages.held.end(), "Unknown file type") != messages.held.end();
    const std::string library = messages.folded();
    if (ends_with_ignoring_case(name, "VIDEO_TS.IFO")) {
        const std::string sets = title_sets_in(folder_of(name));
        std::fprintf(stderr,
                     "mpgdmux %s: %s describes the disc's menus; the titles live in the title sets' "
                     "VTS_nn_0.IFO files%s%s%s\n",
                     command, name, sets.empty() ? "" : ": ", sets.c_str(), library.c_str());
    } else if (unknown) {
        say_not_recognised(command, name, library);
    } else {
        std::fprintf(stderr, "mpgdmux %s: cannot open %s%s\n", command, name, library.c_str());
    }
}

int32_t streams_in(mpgdmux_instance* inst, const file_info_struct& file) {
    int32_t streams = 0;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p) == 0) streams += program.num_streams;
    }
    return streams;
}

// What the open found, checked against what the command line asked for;
// 0 fine, else the exit status (reported).
int check_opened(mpgdmux_instance* inst, const char* command, const char* name, const mpgdmux_settings& settings,
                 const file_info_struct& file) {
    // An open can succeed with no stream found; that is reported as unrecognised, or as empty when
    // the file has no bytes.
    if (file.system_stream_type == SYSTEM_STREAM_ES && streams_in(inst, file) == 0) {
        if (file.file_size == 0)
            std::fprintf(stderr, "mpgdmux %s: %s is empty\n", command, name);
        else
            say_not_recognised(command, name, "");
        return 1;
    }
    // The library opens title 1 for a title beyond the set's count and follows
    // no angle block for an angle beyond its angles: say so instead.
    if (file.num_titles > 0 && !settings.dvd_menu && settings.dvd_title > file.num_titles) {
        std::fprintf(stderr, "mpgdmux %s: --dvd-title %d: %s has %d title%s, the highest is %d\n", command,
                     settings.dvd_title, name, file.num_titles, file.num_titles == 1 ? "" : "s", file.num_titles);
        return 2;
    }
    if (file.num_titles > 0 && settings.dvd_angle > file.num_angles) {
        std::fprintf(stderr, "mpgdmux %s: --dvd-angle %d: %s has %d angle%s, the highest is %d\n", command,
                     settings.dvd_angle, name, file.num_angles, file.num_angles == 1 ? "" : "s", file.num_angles);
        return 2;
    }
    if (!ends_with_ignoring_case(name, ".IFO") && (settings.dvd_title || settings.dvd_angle || settings.dvd_menu)) {
        std::fprintf(stderr,
                     "mpgdmux %s: the --dvd- settings are for DVD-Video title sets (VTS_nn_0.IFO); %s is not one\n",
                     command, name);
        return 2;
    }
    return 0;
}

}  // namespace

void progress_bar::show(int percent) {
    if (!enabled) return;
    // Keeps both precisions below within 0 to 40; a negative one would be ignored and print the
    // whole literal.
    percent = std::clamp(percent, 0, 100);
    // Redraws only on a change. The initial -1 equals no clamped value, so the first call draws.
    if (percent == shown) return;
    shown = percent;
    // Rounds down: 37 percent gives 14 filled characters and 26 dots.
    const int filled = percent * BAR_WIDTH / 100;
    std::fprintf(stderr, "\r%s [%.*s%.*s] %3d%%", label, filled, "########################################",
                 BAR_WIDTH - filled, "........................................", percent);
    std::fflush(stderr);
}

// The label must be the one last drawn, because the width to erase is worked out from it. A bar
// that never drew writes nothing.
void progress_bar::clear() {
    if (shown < 0) return;
    // The label, the bar in brackets and " 100%".
    const int width = int(std::strlen(label)) + BAR_WIDTH + 8;
    std::fprintf(stderr, "\r%*s\r", width, "");
    std::fflush(stderr);
    shown = -1;
}

// The library keeps host as its callback pointer, so host must stay in place while the instance is
// in use.
mpgdmux_instance* create_cli_instance(const mpgdmux_settings* settings, cli_host* host) {
    mpgdmux_instance* inst = mpegDemuxNew(lookup, host, settings);
    if (!inst) {
        const char* command = host->messages.command;
        const std::string library = host->messages.folded();
        std::fprintf(stderr, "mpgdmux%s%s: unable to create a library instance%s\n", command ? " " : "",
                     command ? command : "", library.c_str());
    }
    return inst;
}

int open_cli_source(mpgdmux_instance* inst, cli_host* host, const char* command, const char* name,
                    const mpgdmux_settings& settings, file_info_struct* file) {
    std::memset(file, 0, sizeof *file);
    if (!check_file(command, name)) return 1;
    if (mpegDemuxOpen(inst, 0, name) != 0) {
        explain_failed_open(command, name, host->messages);
        return 1;
    }
    // Messages from probing formats that did not fit mean nothing once the open has worked.
    host->messages.drop();
    int status = 1;
    if (!host->messages.settle(mpegDemuxGetFileInfo(inst, file) != 0))
        status = check_opened(inst, command, name, settings, *file);
    // Callers close the source only on status 0, so each failure after the open is closed here.
    if (status != 0) mpegDemuxClose(inst);
    host->messages.drop();
    return status;
}

void report_write_failure(const char* command, const char* path, int error) {
    std::fprintf(stderr, "mpgdmux %s: cannot write %s: %s%s\n", command, path, std::strerror(error),
                 error == ENOSPC || error == EDQUOT ? "; free some space or write to another disk" : "");
}

bool finish_stdout(const char* command) {
    // ferror can report an earlier failed write while this flush succeeds; with errno cleared,
    // that case falls back to EIO instead of a stale reason.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    report_write_failure(command, "standard output", errno ? errno : EIO);
    return false;
}

// mpgdmux index FILE [--video] [--csv | --json | --null]: builds the transport stream
// index and prints every stream's entries. A progress bar goes to stderr when
// it is a terminal; Ctrl-C stops the build through the progress sink's answer,
// and what was indexed until then is still printed.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli_common.h"
#include "cli_host.h"
#include "commands.h"
#include "mpgdmux.h"
#include "names_table.h"

namespace {

// Turns the command line into a file name, a video switch and one output form, has the library
// index the opened source in a single call, and reads the result back through its getters.
// command_index runs these steps in order. print_index walks programs, streams and entries and
// hands each entry to print_entry, while --null goes to print_summary, which needs only counts.
// The interrupted flag links the signal handler to the run: cli_host holds its address, and
// command_index reads it after the build to tell a stop from a failure.
volatile std::sig_atomic_t interrupted = 0;

// Only stores to a volatile sig_atomic_t, one of the few things a signal handler may do; messages
// and cleanup wait until the build has returned.
void on_interrupt(int) { interrupted = 1; }

enum class output_format { text, csv, json, none };

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux index FILE [--video] [--csv|--json|--null]\n"
                 "\n"
                 "Builds the index of a transport stream: for every stream, each PES packet\n"
                 "start with its packet position and time stamps.\n"
                 "\n"
                 "  --video   classify the picture each video PES packet begins with\n"
                 "            (MPEG-1/2, H.264 and HEVC): type, temporal reference or\n"
                 "            picture order count, and flags S (sequence header), G (GOP\n"
                 "            or order count 0), I (intra, IDR or random access picture)\n"
                 "  --csv     one line per entry, comma separated, with a header line\n"
                 "  --json    one JSON document\n"
                 "  --null    print no entries: only their number and the build's speed\n"
                 "            (give one of --csv, --json and --null)\n"
                 "\n"
                 "Time stamps are printed in 27 MHz units and in seconds (-1 and empty\n"
                 "when absent). A picture not examined shows - as its type and order in\n"
                 "the table; --csv and --json give its temporal reference as 65535.\n"
                 "Ctrl-C stops the build; the entries found so far are printed.\n");
}

// temporal_reference of an entry whose picture was not examined.
constexpr unsigned NO_PICTURE_ORDER = 65535;

// Codes outside 1 to 4 give a dash, so the type column is never blank. JSON prints the number
// itself instead.
char type_letter(uint8_t type) {
    switch (type) {
        case 1: return 'I';
        case 2: return 'P';
        case 3: return 'B';
        case 4: return 'D';
        default: return '-';
    }
}

// Each flag keeps its own place, so out needs room for three characters and the terminator:
// sequence and intra without GOP gives "S-I".
void flags_text(uint8_t flags, char out[4]) {
    out[0] = (flags & INDEX_FLAG_SEQUENCE) ? 'S' : '-';
    out[1] = (flags & INDEX_FLAG_GOP) ? 'G' : '-';
    out[2] = (flags & INDEX_FLAG_INTRA) ? 'I' : '-';
    out[3] = 0;
}

constexpr int32_t TS_PACKET_BYTES = 188;  // from the sync byte on

// prefix: the bytes in front of each packet's sync byte (the 4-byte time code
// of a 192-byte packet), which packet_pos, naming the sync byte, leaves out.
void print_entry(output_format format, int program, int stream, const stream_info_struct& info, uint32_t n,
                 const index_entry& e, bool first, int32_t prefix) {
    char flags[4];
    // These strings must stay named variables: pts_s and dts_s point into them, and would dangle
    // if c_str() were taken from a temporary.
    const std::string pts_text = seconds_text(e.pts), dts_text = seconds_text(e.dts);
    const char *pts_s = pts_text.c_str(), *dts_s = dts_text.c_str();
    flags_text(e.picture_flags, flags);
    // The casts make the values match %lld whatever type the platform uses for 64-bit integers.
    long long pos = (long long)e.packet_pos, pts = (long long)e.pts, dts = (long long)e.dts;
    unsigned order = e.temporal_reference;
    switch (format) {
        case output_format::text: {
            char order_s[16] = "-";  // no picture examined
            if (order != NO_PICTURE_ORDER) std::snprintf(order_s, sizeof order_s, "%u", order);
            std::printf("  %6u %12lld %14lld %12s %14lld %12s  %c %6s  %s\n", n, pos, pts, pts_s, dts, dts_s,
                        type_letter(e.picture_type), order_s, flags);
            break;
        }
        case output_format::csv:
            // The field order must match the header line in print_index. An absent time leaves its
            // seconds field empty but keeps the commas, so a row still has twelve fields.
            std::printf("%d,%d,%d,%u,%lld,%lld,%s,%lld,%s,%c,%u,%s\n", program, stream, int(info.pid), n, pos, pts,
                        pts_s, dts, dts_s, type_letter(e.picture_type), order, flags);
            break;
        case output_format::json:
            // packet_start is where the whole packet begins: in a file of 192-byte packets the
            // second sync byte is at 196, and 196 - 4 gives 192. Absent seconds become null, since
            // an empty text would not be valid JSON.
            std::printf("%s\n        {\"packet_pos\": %lld, \"packet_start\": %lld, \"pts\": %lld, \"pts_seconds\": %s, "
                        "\"dts\": %lld, \"dts_seconds\": %s, \"picture_type\": %u, \"temporal_reference\": %u, "
                        "\"picture_flags\": %u}",
                        first ? "" : ",", pos, pos - prefix, pts, e.pts < 0 ? "null" : pts_s, dts,
                        e.dts < 0 ? "null" : dts_s, unsigned(e.picture_type), order, unsigned(e.picture_flags));
            break;
        // command_index sends this form to print_summary, so the case only completes the switch.
        case output_format::none:
            break;
    }
}

// Prints every stream's entries; returns false when one could not be read.
bool print_index(mpgdmux_instance* inst, output_format format, const char* name, int result, bool stopped) {
    file_info_struct file{};
    if (mpegDemuxGetFileInfo(inst, &file) != 0) return false;
    bool ok = true;
    if (format == output_format::csv)
        std::printf("program,stream,pid,entry,packet_pos,pts,pts_seconds,dts,dts_seconds,picture_type,"
                    "temporal_reference,picture_flags\n");
    if (format == output_format::json) {
        std::printf("{\n  \"name\": ");
        json_string(stdout, name);
        // Two separate facts: an interrupted build is incomplete and stopped, while one that
        // failed by itself has false for both.
        std::printf(",\n  \"complete\": %s,\n  \"stopped\": %s,\n  \"streams\": [", result == 0 ? "true" : "false",
                    stopped ? "true" : "false");
    }
    // Kept across programs, because the JSON streams array is flat: the comma is needed between
    // the last stream of one program and the first of the next.
    bool first_stream = true;
    for (int p = 0; p < file.num_programs; ++p) {
        program_info_struct program{};
        if (mpegDemuxGetProgramInfo(inst, &program, p) != 0) return false;
        for (int s = 0; s < program.num_streams; ++s) {
            stream_info_struct info{};
            if (mpegDemuxGetStreamInfo(inst, &info, p, s) != 0) return false;
            int32_t count = mpegDemuxGetIndexCount(inst, p, s);
            if (format == output_format::text) {
                std::printf("program %d stream %d: pid 0x%04x, %s, stream_type %d: %d entries\n", p, s, unsigned(info.pid),
                            kind_name(info.stream_kind), int(info.stream_type), int(count));
                // The widths repeat those of the text row in print_entry; change both together. A
                // stream without entries gets no column heads.
                if (count > 0)
                    std::printf("  %6s %12s %14s %12s %14s %12s  %c %6s  %s\n", "entry", "position", "pts", "pts s", "dts",
                                "dts s", 'T', "order", "SGI");
            } else if (format == output_format::json) {
                std::printf("%s\n    {\"program\": %d, \"stream\": %d, \"pid\": %d, \"stream_kind\": %d, \"stream_type\": %d, "
                            "\"count\": %d, \"entries\": [",
                            first_stream ? "" : ",", p, s, int(info.pid), int(info.stream_kind),
                            int(info.stream_type), int(count));
            }
            first_stream = false;
            for (int32_t n = 0; n < count; ++n) {
                index_entry e{};
                // An unreadable entry ends only this stream's list. The later streams are still
                // printed and the JSON brackets closed, but the false result makes the command
                // exit with 1.
                if (mpegDemuxGetIndexEntry(inst, p, s, &e, uint32_t(n)) != 0) {
                    ok = false;
                    break;
                }
                // 192-byte packets give a prefix of 192 - 188 = 4, and 188-byte packets give 0.
                print_entry(format, p, s, info, uint32_t(n), e, n == 0,
                            file.ts_packet_size > TS_PACKET_BYTES ? file.ts_packet_size - TS_PACKET_BYTES : 0);
            }
            if (format == output_format::json) std::printf("%s]}", count > 0 ? "\n      " : "");
        }
    }
    if (format == output_format::json) std::printf("\n  ]\n}\n");
    return ok;
}

// --null: the number of entries and the speed of the build.
bool print_summary(mpgdmux_instance* inst, double elapsed) {
    file_info_struct file{};
    if (mpegDemuxGetFileInfo(inst, &file) != 0) return false;
    long long entries = 0;
    int streams = 0;
    for (int p = 0; p < file.num_programs; ++p) {
        program_info_struct program{};
        if (mpegDemuxGetProgramInfo(inst, &program, p) != 0) return false;
        // Adds up the counts without reading an entry; the loop header also counts streams across
        // all programs.
        for (int s = 0; s < program.num_streams; ++s, ++streams) entries += mpegDemuxGetIndexCount(inst, p, s);
    }
    // Megabytes are units of 1,000,000 bytes: 500,000,000 bytes in 2 s print as 500.0 MB and 250
    // MB/s. An elapsed time of zero prints a speed of 0 instead of dividing by it.
    double mb = double(file.file_size) / 1e6;
    std::printf("%lld entries in %d streams; %.1f MB indexed in %.3f s (%.0f MB/s)\n", entries, streams, mb, elapsed,
                elapsed > 0 ? mb / elapsed : 0.0);
    return true;
}

// Sets *format from one of --csv, --json, --null; false (reported) when an
// output form was given already.
bool choose_format(output_format* format, output_format wanted, const char* option, const char** chosen) {
    // Compares the option's text, so repeating --csv is accepted, while --csv followed by --json
    // is refused. *chosen is null until the first form is given.
    if (*chosen && std::strcmp(*chosen, option)) {
        std::fprintf(stderr, "mpgdmux index: %s and %s are two output forms; give one\n", *chosen, option);
        return false;
    }
    *chosen = option;
    *format = wanted;
    return true;
}

}  // namespace

// Returns 0 when all went well, 1 for a failure, 2 for a usage error and 130 after Ctrl-C stopped
// the build.
int command_index(int argc, char** argv) {
    const char* name = nullptr;
    bool video = false;
    output_format format = output_format::text;
    const char* format_option = nullptr;
    bool options_ended = false;  // after "--" every argument is a FILE
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // A lone "-" and an empty argument count as FILE too. a[1] is read only once a[0] is known
        // to be '-', so an empty argument is not read past its end.
        if (options_ended || a[0] != '-' || a[1] == 0) {
            if (name) {
                std::fprintf(stderr, "mpgdmux index: only one file can be indexed\n");
                return 2;
            }
            name = a;
        } else if (!std::strcmp(a, "--")) {
            options_ended = true;
        } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(a, "--video")) {
            video = true;
        } else if (!std::strcmp(a, "--csv")) {
            if (!choose_format(&format, output_format::csv, a, &format_option)) return 2;
        } else if (!std::strcmp(a, "--json")) {
            if (!choose_format(&format, output_format::json, a, &format_option)) return 2;
        } else if (!std::strcmp(a, "--null")) {
            if (!choose_format(&format, output_format::none, a, &format_option)) return 2;
        } else {
            unknown_option("index", a);
            return 2;
        }
    }
    if (!name) {
        usage(stderr);
        return 2;
    }

    cli_host host;
    host.messages.command = "index";
    host.bar.label = "index";
    host.bar.enabled = isatty(STDERR_FILENO) != 0;
    // The address is passed, not the value, so that a signal arriving during the build is seen.
    host.stop = &interrupted;
    // This command takes no settings options, so every field stays zero.
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    mpgdmux_instance* inst = create_cli_instance(&settings, &host);
    if (!inst) return 1;
    file_info_struct file{};
    if (int status = open_cli_source(inst, &host, "index", name, settings, &file)) {
        mpegDemuxFree(inst);
        return status;
    }
    if (file.system_stream_type != SYSTEM_STREAM_TS) {
        std::fprintf(stderr,
                     "mpgdmux index: %s is not a transport stream; only transport streams are indexed "
                     "('mpgdmux info' lists its streams, 'mpgdmux demux' reads them)\n",
                     name);
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        return 1;
    }
    // The flag is cleared before the handler goes in, and the handler is in place only around the
    // build. Ctrl-C while opening or printing keeps the effect it had before.
    interrupted = 0;
    void (*previous)(int) = std::signal(SIGINT, on_interrupt);
    // A steady clock, so that a change of the system time cannot distort the speed; opening the
    // file is not counted.
    auto started = std::chrono::steady_clock::now();
    int result = mpegDemuxCreateIndex(inst, video ? 1 : 0);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // SIG_ERR means that installing the handler failed. It is not a handler that can be put back,
    // so the default action is set instead.
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    host.bar.clear();
    // All three conditions are needed: a Ctrl-C that came too late to matter leaves result 0, and
    // a held message means the build has an error to report, which counts as a failure. Tested
    // before settle deals with the held messages.
    bool stopped = result != 0 && interrupted && host.messages.held.empty();
    host.messages.settle(result != 0);
    if (stopped) std::fprintf(stderr, "mpgdmux index: stopped; printing the entries found so far\n");

    // Runs after a failed or stopped build as well, so the partial index is shown. The instance
    // must stay open until this is done, because both functions query it.
    bool printed = format == output_format::none ? print_summary(inst, elapsed)
                                                 : print_index(inst, format, name, result, stopped);
    host.messages.settle(!printed);
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    // finish_stdout stands first so that it runs even when printing failed. An output failure
    // gives 1 and outranks the stop status below.
    if (!finish_stdout("index") || !printed) return 1;
    // 130 is the shell's convention for an end by SIGINT: 128 + 2.
    if (stopped) return 130;
    return result == 0 ? 0 : 1;
}

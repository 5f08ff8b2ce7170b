// mpgdmux info FILE: the catalogue of a source as a table or as JSON.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_host.h"
#include "commands.h"
#include "descriptor_text.h"
#include "first_frames.h"
#include "info_cells.h"
#include "json_catalogue.h"
#include "late_streams.h"
#include "mpgdmux.h"
#include "names_table.h"

namespace {

// Gives "-" for null or for a length of zero or less, so a table cell or field made from it is
// never blank. The bytes 0x0a and 0xff give "0a ff".
std::string hex_text(const uint8_t* bytes, int32_t n) {
    if (!bytes || n <= 0) return "-";
    std::string text;
    // Room for the longest piece: a space, two hex digits and the terminating zero. The first byte
    // gets no space.
    char byte[4];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02x", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

// PID 256 becomes "256 (0x0100)": decimal as the command line examples take it, hex padded to four
// digits.
std::string pid_text(int32_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%d (0x%04x)", pid, pid);
    return text;
}

// The format may use up to two int values; one it does not use is ignored. A result longer than 63
// characters is cut, so names of unknown length are appended by the caller rather than formatted
// here.
std::string format_text(const char* format, int32_t a, int32_t b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Rows of cells printed in columns as wide as their widest cell, so that
// every column lines up under its heading whatever the names; the last
// column (descriptors, of any length) is not padded.
void print_columns(const std::vector<std::vector<std::string>>& rows) {
    // Two passes are needed: no line can be printed until the widest cell of each column is known.
    // The widths grow on demand, so rows may differ in length.
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            if (row[c].size() > width[c]) width[c] = row[c].size();
        }
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += ' ';
            line += row[c];
            // The subtraction cannot wrap, because the first pass made width[c] at least as large
            // as this cell. Under a widest cell of 12 characters, the heading "pid" gets 9 spaces.
            if (c + 1 < row.size()) line.append(width[c] - row[c].size(), ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

// The parentheses appear only when describe_descriptors returns some text, so bytes it has no
// words for are still shown in hex.
std::string descriptors_text(const uint8_t* bytes, int32_t length) {
    const std::string words = describe_descriptors(bytes, length);
    return hex_text(bytes, length) + (words.empty() ? "" : " (" + words + ")");
}

// The columns that mean something in this container: PIDs are transport and
// PVA routes, and a program stream without a map gives no stream_type. A
// DVD-Video title's streams that its program chain does not play are marked
// after their row (the last column is not padded).
void print_streams(mpgdmux_instance* inst, int32_t p, const program_info_struct& program, int32_t system,
                   const first_frames& frames, int32_t title) {
    // All streams are fetched before any row is built, since the optional columns depend on the
    // whole program and must be the same for the heading and every row.
    std::vector<stream_info_struct> streams;
    // The type column is always shown for containers other than the two named here, even when
    // every type is 0. For those two it takes at least one listed stream with a nonzero
    // stream_type.
    bool any_type = system != SYSTEM_STREAM_PS && system != SYSTEM_STREAM_MPEG1, any_language = false;
    for (int32_t s = 0; s < program.num_streams; ++s) {
        stream_info_struct stream;
        if (mpegDemuxGetStreamInfo(inst, &stream, p, s)) {
            stream.stream_kind = -1;  // not listed
        } else {
            any_type = any_type || stream.stream_type != 0;
            any_language = any_language || !stream_language(stream).empty();
        }
        // Pushed even when the call failed, so that the index in this vector stays equal to the
        // stream number, which the second loop prints and uses to look up the first frame.
        streams.push_back(stream);
    }
    const bool pids = system == SYSTEM_STREAM_TS || system == SYSTEM_STREAM_PVA;
    // The headings are added under the same conditions and in the same order as the cells below. A
    // column added to one and not to the other would shift everything to its right.
    std::vector<std::vector<std::string>> rows = {{"#", "kind", "codec"}};
    if (any_type) rows[0].push_back("stream_type");
    if (pids) rows[0].push_back("pid");
    if (any_language) rows[0].push_back("language");
    for (const char* heading : {"stream_id", "substream", "scrambled", "descriptors"}) rows[0].push_back(heading);
    for (int32_t s = 0; s < program.num_streams; ++s) {
        const stream_info_struct& stream = streams[size_t(s)];
        if (stream.stream_kind < 0) continue;
        const char* codec = codec_name(stream, system, frames.of(p, s));
        std::vector<std::string> row = {std::to_string(s), kind_name(stream.stream_kind), codec ? codec : "-"};
        if (any_type)
            row.push_back(format_text("0x%02x ", stream.stream_type) + stream_type_name(stream.stream_type, system));
        if (pids) row.push_back(pid_text(stream.pid));
        if (any_language) {
            const std::string language = stream_language(stream);
            // A stream without a language still needs a cell once the column exists, or its
            // stream_id would land under "language".
            row.push_back(language.empty() ? "-" : language);
        }
        row.push_back(format_text("0x%02x", stream.stream_id));
        row.push_back(format_text("0x%02x", stream.substream_id));
        row.push_back(format_text("pes %d ts %d", stream.pes_scrambling_control, stream.ts_scrambling_control));
        row.push_back(descriptors_text(stream.descriptors, stream.descriptor_length));
        // The mark is joined to the descriptors cell instead of becoming a cell of its own.
        // Otherwise the descriptors would no longer be last in that row and would be padded to the
        // longest of them.
        if (stream.stream_flags & STREAM_FLAG_NOT_IN_TITLE) row.back() += format_text("  (not in title %d)", title);
        rows.push_back(row);
    }
    std::printf("\n");
    print_columns(rows);
}

// A PAT entry with program_number 0 names the network information PID: it is
// recorded as a program without streams, its section body as descriptors.
void print_network_entry(int32_t p, const program_info_struct& entry) {
    std::printf("\nprogram %d: network information (PAT entry with program_number 0, not a program)\n", p);
    std::printf("  %-20s %s\n", "network_pid", pid_text(entry.pmt_pid).c_str());
    std::printf("  %-20s %d\n", "section_syntax", entry.section_syntax_indicator);
    std::printf("  %-20s %d\n", "private_indicator", entry.private_indicator);
    std::printf("  %-20s %s\n", "section body", hex_text(entry.descriptors, entry.descriptor_length).c_str());
}

void print_table(const char* name, mpgdmux_instance* inst, const file_info_struct& file, const first_frames& frames,
                 int32_t title) {
    std::printf("%s\n", name);
    std::printf("  %-20s %s (system_stream_type %d)\n", "container", container_name(file.system_stream_type),
                file.system_stream_type);
    std::printf("  %-20s %lld bytes\n", "file_size", static_cast<long long>(file.file_size));
    std::printf("  %-20s %d\n", "num_programs", file.num_programs);
    if (file.system_stream_type == SYSTEM_STREAM_TS) std::printf("  %-20s %d\n", "ts_packet_size", file.ts_packet_size);
    if (file.es_flags) std::printf("  %-20s 0x%x%s\n", "es_flags", file.es_flags,
                                   (file.es_flags & ES_FLAG_PREFIXED_AC3) ? " (prefixed AC-3)" : "");
    if (file.num_titles || file.num_angles)
        std::printf("  %-20s %d\n  %-20s %d\n", "num_titles", file.num_titles, "num_angles", file.num_angles);

    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        // A program that cannot be read is left out, but p still counts it, so the numbers printed
        // remain the indexes the library uses.
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        const bool ts = file.system_stream_type == SYSTEM_STREAM_TS;
        // The fallback scan of a transport stream without PSI also gives
        // program_number 0, but no PID and its streams.
        if (ts && program.program_number == 0 && program.pmt_pid != 0 && program.num_streams == 0) {
            print_network_entry(p, program);
            continue;
        }
        std::printf("\nprogram %d\n", p);
        std::printf("  %-20s %d\n", "program_number", program.program_number);
        if (ts) {
            std::printf("  %-20s %s\n", "pmt_pid", pid_text(program.pmt_pid).c_str());
            std::printf("  %-20s %s\n", "pcr_pid", pid_text(program.pcr_pid).c_str());
            std::printf("  %-20s %d\n", "section_syntax", program.section_syntax_indicator);
        }
        std::printf("  %-20s %s\n", "descriptors", descriptors_text(program.descriptors, program.descriptor_length).c_str());
        std::printf("  %-20s %d\n", "num_streams", program.num_streams);
        // Without this test a program with no streams would print a table of headings alone.
        if (program.num_streams > 0) print_streams(inst, p, program, file.system_stream_type, frames, title);
    }
}

// The title a DVD-Video title set was opened at: dvd_title, or 1 for one out of range.
int32_t opened_title(const mpgdmux_settings& settings, const file_info_struct& file) {
    // With three titles, dvd_title 2 gives 2, while 0 or 5 gives 1. A source with no titles also
    // gives 1.
    return settings.dvd_title >= 1 && settings.dvd_title <= file.num_titles ? settings.dvd_title : 1;
}

// Leaves the outer JSON object open on purpose: command_info may add further members, each
// starting with its own comma, and then prints the closing brace.
void print_json(const char* name, mpgdmux_instance* inst, const file_info_struct& file, const first_frames& frames) {
    std::printf("{\"name\": ");
    json_string(stdout, name);
    std::printf(",\n \"file\": ");
    json_file_info(stdout, file);
    std::printf(",\n");
    std::printf(" \"programs\": ");
    json_programs(stdout, inst, file, &frames);
}

void usage(FILE* out) {
    std::fputs("usage: mpgdmux info [--json | --cells] [settings] FILE\n"
               "  --json               print the catalogue as one JSON document\n"
               "  --cells              DVD-Video: also list the cells read for the title and angle\n",
               out);
    print_settings_help(out);
}

// A program stream without a stream map is opened again with a probe window
// that covers the whole file, so that streams whose first PES packet lies
// after the default window are listed too; the note says how many. *inst is
// the instance kept; 0, or the exit status.
int open_whole_window(mpgdmux_instance** inst, cli_host& host, const char* name, const mpgdmux_settings& settings,
                      file_info_struct* file, std::string* note, size_t* late_count) {
    if (!may_begin_late(*inst, *file, settings)) return 0;
    // The keys are copied out now because the instance they come from is freed below; they are
    // what the second catalogue is compared with.
    const std::vector<stream_key> before = catalogue_keys(*inst, *file);
    mpgdmux_settings whole = settings;
    // Only the copy gets the larger window. The caller's settings keep the first one, which the
    // note reports.
    whole.probe_size_mib = window_reaching(file->file_size, file->file_size);
    mpegDemuxClose(*inst);
    mpegDemuxFree(*inst);
    *inst = create_cli_instance(&whole, &host);
    // *inst is null here, and command_info tests for that before it frees. When the open below
    // fails instead, the new instance stays in *inst and is freed there.
    if (!*inst) return 1;
    if (int status = open_cli_source(*inst, &host, "info", name, whole, file)) return status;
    const size_t found = count_new(before, catalogue_keys(*inst, *file));
    *late_count = found;
    // The wording depends on whether the window reaches the end of the file. A window of 2047 MiB
    // is 2146435072 bytes, so a file of 3000000000 bytes gets the second wording. With nothing new
    // found, the note stays empty and is not printed.
    if (found)
        *note = late_note(found, probe_window_mib(settings),
                          whole.probe_size_mib * int64_t(1024 * 1024) >= file->file_size
                              ? "found by reading the whole file"
                              : "found in the first 2047 MiB");
    return 0;
}

// The streams that later PMT versions of a transport stream bring in, each
// version's with the catalogue of the part of the file that begins with it,
// as demux reads and names them ("from-BYTE-p0-s2-...").
void print_later_pmt_streams(mpgdmux_instance* inst, const late_signs& signs, const char* name,
                             const file_info_struct& file, const mpgdmux_settings& settings, bool json) {
    bool first = true;
    for (const pmt_change& change : signs.changes_with_new_pids(inst, file)) {
        file_part part;
        // Steps back over the bytes a packet has beyond 188, but not past the start of the file.
        // With ts_packet_size 192, position 1000 gives 996 and position 4 gives 0; with 188 the
        // position is used unchanged.
        part.offset = change.position > file.ts_packet_size - 188 ? change.position - (file.ts_packet_size - 188) : 0;
        std::string pids;
        for (int32_t pid : change.new_pids) pids += (pids.empty() ? "" : ", ") + format_text("0x%04x", pid);
        if (!json)
            std::printf("\nprogram %d: PMT version %d at byte %lld brings in PID%s %s (not in the catalogue); from byte "
                        "%lld on, as demux --all writes them (\"from-%lld-\" before the file names):\n",
                        change.program, change.version, static_cast<long long>(change.position),
                        change.new_pids.size() == 1 ? "" : "s", pids.c_str(), static_cast<long long>(part.offset),
                        static_cast<long long>(part.offset));
        mpgdmux_settings from = settings;
        attach_file_part(&from, &part, file.file_size);
        // Each part is opened with its own host, so its messages are held apart from those of the
        // main instance, and this loop does not connect it to signs.
        cli_host quiet;
        quiet.messages.command = "info";
        mpgdmux_instance* later = create_cli_instance(&from, &quiet);
        file_info_struct later_file;
        // A part that cannot be opened does not end the loop. In JSON its "programs" becomes an
        // empty array, so the document stays well formed; in text only the line about the version
        // remains.
        const bool opened = later && open_cli_source(later, &quiet, "info", name, from, &later_file) == 0;
        if (json) {
            std::printf("%s\n  {\"program_number\": %d, \"version\": %d, \"position\": %lld, \"from_byte\": %lld, "
                        "\"new_pids\": [",
                        first ? "" : ",", change.program, change.version, static_cast<long long>(change.position),
                        static_cast<long long>(part.offset));
            for (size_t i = 0; i < change.new_pids.size(); ++i) std::printf("%s%d", i ? ", " : "", change.new_pids[i]);
            std::printf("],\n   \"programs\": ");
            if (opened) {
                const first_frames frames = read_first_frames(later, later_file, &quiet.messages.held);
                json_programs(stdout, later, later_file, &frames);
            } else {
                std::printf("[]");
            }
            std::printf("}");
        }
        first = false;
        if (opened && !json) {
            const first_frames frames = read_first_frames(later, later_file, &quiet.messages.held);
            for (int32_t p = 0; p < later_file.num_programs; ++p) {
                program_info_struct program;
                if (mpegDemuxGetProgramInfo(later, &program, p) || program.num_streams == 0) continue;
                std::printf("  program %d (program_number %d)\n", p, program.program_number);
                print_streams(later, p, program, later_file.system_stream_type, frames, 1);
            }
        }
        // Closing needs a successful open, while freeing needs only a created instance, hence the
        // two tests.
        if (opened) mpegDemuxClose(later);
        if (later) mpegDemuxFree(later);
    }
}

}  // namespace

int command_info(int argc, char** argv) {
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    bool json = false, cells = false;
    const char* name = nullptr;
    bool options_ended = false;  // after "--" every argument is a FILE
    for (int i = 1; i < argc; ++i) {
        // A lone "-" has no second character and so is taken as the FILE name, as is any argument
        // after "--", even one that begins with a dash.
        const bool option = !options_ended && argv[i][0] == '-' && argv[i][1];
        if (option && !std::strcmp(argv[i], "--")) {
            options_ended = true;
            continue;
        }
        if (option && (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))) {
            usage(stdout);
            return 0;
        }
        if (option && !std::strcmp(argv[i], "--json")) {
            json = true;
            continue;
        }
        if (option && !std::strcmp(argv[i], "--cells")) {
            cells = true;
            continue;
        }
        // A negative result ends the command with status 2, and 0 means the argument is not a
        // settings flag. A positive result counts the arguments used: 2 at index 3 moves i to 4,
        // and the loop then goes on to 5.
        int used = option ? parse_settings_flag(argc, argv, i, &settings) : 0;
        if (used < 0) return 2;
        if (used > 0) {
            i += used - 1;
            continue;
        }
        if (option) {
            unknown_option("info", argv[i]);
            return 2;
        }
        if (name) {
            std::fprintf(stderr, "mpgdmux info: one file only\n");
            return 2;
        }
        name = argv[i];
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (json && cells) {
        std::fprintf(stderr, "mpgdmux info: --cells has no JSON form; give one of --json and --cells\n");
        return 2;
    }
    if (!name) {
        usage(stderr);
        return 2;
    }

    cli_host host;
    host.messages.command = "info";
    late_signs signs;  // what the library says while the whole source is read
    // Set before the instance is created and the source is opened, so that warnings from the first
    // read on can reach signs.
    host.warning = late_signs::take;
    host.warning_context = &signs;
    mpgdmux_instance* inst = create_cli_instance(&settings, &host);
    if (!inst) return 1;
    file_info_struct file;
    std::string note;
    size_t late_count = 0;
    int status = open_cli_source(inst, &host, "info", name, settings, &file);
    // May replace inst, so everything that depends on the catalogue, the first frames included,
    // has to come after it.
    if (status == 0) status = open_whole_window(&inst, host, name, settings, &file, &note, &late_count);
    // A PMT may change anywhere: the whole transport stream is read for its versions.
    if (status == 0 && file.system_stream_type == SYSTEM_STREAM_TS) {
        host.bar.label = "info (PMT versions)";
        // The progress bar is drawn only when standard error is a terminal, and is switched off
        // again before the results are printed.
        host.bar.enabled = isatty(2);
        read_whole_source(inst, file, &host.bar);
        host.bar.enabled = false;
    }
    if (status == 0) {
        const first_frames frames = read_first_frames(inst, file, &host.messages.held);
        if (json) {
            print_json(name, inst, file, frames);
            if (late_count) std::printf(",\n \"streams_after_window\": %zu", late_count);
            // Tested first so that the member is absent, rather than an empty array, when no later
            // version brings in a new PID.
            if (file.system_stream_type == SYSTEM_STREAM_TS && !signs.changes_with_new_pids(inst, file).empty()) {
                std::printf(",\n \"later_pmt_versions\": [");
                print_later_pmt_streams(inst, signs, name, file, settings, true);
                std::printf("]");
            }
            std::printf("}\n");
        } else {
            print_table(name, inst, file, frames, opened_title(settings, file));
            if (!note.empty()) std::printf("\n%s\n", note.c_str());
            if (file.system_stream_type == SYSTEM_STREAM_TS)
                print_later_pmt_streams(inst, signs, name, file, settings, false);
        }
        // For a source without titles --cells adds nothing and is not an error. A failed listing
        // shows the held messages and sets status 1, but the table already printed stands.
        if (cells && file.num_titles > 0 && print_cells(inst) != 0) {
            host.messages.show();
            status = 1;
        }
        // Output that could not be written turns an otherwise good run into status 1, which
        // matters when the result goes to a pipe or a full disk.
        if (!finish_stdout("info")) status = 1;
        mpegDemuxClose(inst);
    }
    if (inst) mpegDemuxFree(inst);
    return status;
}

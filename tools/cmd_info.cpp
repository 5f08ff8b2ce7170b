// mpgdmux info FILE: the catalogue of a source as a table or as JSON.
#include <cstdio>
#include <cstring>

#include "cli_common.h"
#include "commands.h"
#include "info_cells.h"
#include "json_catalogue.h"
#include "mpgdmux.h"

namespace {

const char* container_name(int32_t type) {
    switch (type) {
        case SYSTEM_STREAM_ES: return "elementary stream";
        case SYSTEM_STREAM_MPEG1: return "MPEG-1 system stream";
        case SYSTEM_STREAM_PS: return "MPEG-2 program stream";
        case SYSTEM_STREAM_TS: return "MPEG-2 transport stream";
        case SYSTEM_STREAM_PVA: return "PVA stream";
        default: return "unknown";
    }
}

const char* kind_name(int32_t kind) {
    static const char* const names[] = {"other",      "video",     "mpeg-audio", "ac3",     "dvd-lpcm",
                                        "aes3",       "dts",       "sdds",       "subpicture", "hdmv-lpcm",
                                        "dvd-pci",    "dvd-dsi"};
    if (kind < 0 || kind >= int32_t(sizeof names / sizeof names[0])) return "unknown";
    return names[kind];
}

const char* stream_type_name(int32_t type) {
    switch (type) {
        case 0: return "none";
        case 1: return "MPEG-1 video";
        case 2: return "MPEG-2 video";
        case 3: return "MPEG-1 audio";
        case 4: return "MPEG-2 audio";
        case 5: return "private sections";
        case 6: return "PES private data";
        case 15: return "AAC ADTS";
        case 16: return "MPEG-4 visual";
        case 17: return "AAC LATM";
        case 27: return "H.264 video";
        case 36: return "HEVC video";
        case 128: return "private (LPCM)";
        case 129: return "AC-3 audio";
        case 130: return "private (DTS)";
        case 135: return "E-AC-3 audio";
        default: return "other";
    }
}

void print_hex(FILE* out, const uint8_t* bytes, int32_t n) {
    if (!bytes || n <= 0) {
        std::fputs("-", out);
        return;
    }
    for (int32_t i = 0; i < n; ++i) std::fprintf(out, "%s%02x", i ? " " : "", bytes[i]);
}

void print_pid(char* text, size_t size, int32_t pid) { std::snprintf(text, size, "%d (0x%04x)", pid, pid); }

void print_table(const char* name, mpgdmux_instance* inst, const file_info_struct& file) {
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
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        char pmt[32], pcr[32];
        print_pid(pmt, sizeof pmt, program.pmt_pid);
        print_pid(pcr, sizeof pcr, program.pcr_pid);
        std::printf("\nprogram %d\n", p);
        std::printf("  %-20s %d\n", "program_number", program.program_number);
        if (file.system_stream_type == SYSTEM_STREAM_TS) {
            std::printf("  %-20s %s\n", "pmt_pid", pmt);
            std::printf("  %-20s %s\n", "pcr_pid", pcr);
            std::printf("  %-20s %d\n", "section_syntax", program.section_syntax_indicator);
            if (program.program_number == 0) std::printf("  %-20s %d\n", "private_indicator", program.private_indicator);
        }
        std::printf("  %-20s ", "descriptors");
        print_hex(stdout, program.descriptors, program.descriptor_length);
        std::printf("\n  %-20s %d\n", "num_streams", program.num_streams);
        if (program.num_streams == 0) continue;
        std::printf("\n  %-3s %-11s %-24s %-15s %-9s %-9s %-10s %s\n", "#", "kind", "stream_type", "pid",
                    "stream_id", "substream", "scrambled", "descriptors");
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct stream;
            if (mpegDemuxGetStreamInfo(inst, &stream, p, s)) continue;
            char type[48], pid[32], scrambling[16];
            std::snprintf(type, sizeof type, "0x%02x %s", stream.stream_type, stream_type_name(stream.stream_type));
            print_pid(pid, sizeof pid, stream.pid);
            std::snprintf(scrambling, sizeof scrambling, "pes %d ts %d", stream.pes_scrambling_control,
                          stream.ts_scrambling_control);
            std::printf("  %-3d %-11s %-24s %-15s 0x%02x      0x%02x      %-10s ", s, kind_name(stream.stream_kind),
                        type, pid, stream.stream_id, stream.substream_id, scrambling);
            print_hex(stdout, stream.descriptors, stream.descriptor_length);
            std::printf("\n");
        }
    }
}

void print_json(const char* name, mpgdmux_instance* inst, const file_info_struct& file) {
    std::printf("{\"name\": ");
    json_string(stdout, name);
    std::printf(",\n \"file\": ");
    json_file_info(stdout, file);
    std::printf(",\n");
    std::printf(" \"programs\": ");
    json_programs(stdout, inst, file.num_programs);
    std::printf("}\n");
}

void usage(FILE* out) {
    std::fputs("usage: mpgdmux info [--json | --cells] [settings] FILE\n"
               "  --json               print the catalogue as one JSON document\n"
               "  --cells              DVD-Video: also list the cells read for the title and angle\n",
               out);
    print_settings_help(out);
}

}  // namespace

int command_info(int argc, char** argv) {
    mpgdmux_settings settings;
    std::memset(&settings, 0, sizeof settings);
    bool json = false, cells = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--json")) {
            json = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--cells")) {
            cells = true;
            continue;
        }
        int used = parse_settings_flag(argc, argv, i, &settings);
        if (used < 0) return 2;
        if (used > 0) {
            i += used - 1;
            continue;
        }
        if (argv[i][0] == '-' && argv[i][1]) {
            unknown_option("info", argv[i]);
            return 2;
        }
        if (name) {
            std::fprintf(stderr, "mpgdmux info: one file only\n");
            return 2;
        }
        name = argv[i];
    }
    if (json && cells) {
        std::fprintf(stderr, "mpgdmux info: --cells has no JSON form; give one of --json and --cells\n");
        return 2;
    }
    if (!name) {
        usage(stderr);
        return 2;
    }

    int errors = 0;
    mpgdmux_instance* inst = create_cli_instance(&settings, &errors);
    if (!inst) return 1;
    int status = 1;
    file_info_struct file;
    if (mpegDemuxOpen(inst, 0, name) == 0 && mpegDemuxGetFileInfo(inst, &file) == 0) {
        if (json)
            print_json(name, inst, file);
        else
            print_table(name, inst, file);
        status = std::fflush(stdout) == 0 ? 0 : 1;
        if (cells && file.num_titles > 0 && print_cells(inst) != 0) status = 1;
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    return status;
}

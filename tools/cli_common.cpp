/*
 * Parses the command-line values the subcommands share and writes their text and JSON fragments. A
 * settings flag is looked up in a table that ties its name to a settings member and a range, and
 * its value goes through the same integer parser as the stand-alone checks. No state is kept
 * between calls.
 */
#include "cli_common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

void print_library_message(const char* prefix, const char* format, va_list args) {
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

namespace {

struct int_flag {
    const char* name;
    int32_t mpgdmux_settings::*field;
    // Both ends are allowed. 2047 MiB is 2,146,435,072 bytes; 2048 MiB would be one more than
    // INT32_MAX.
    int32_t lowest, highest;  // the values that mean something to the library
};

// The probe window is a 32-bit byte count; the search modes are 0 to 7; DVD
// titles and angles count from 1, menu language units from 0.
const int_flag INT_FLAGS[] = {
    {"--probe-mib", &mpgdmux_settings::probe_size_mib, 1, 2047},
    {"--search-mode", &mpgdmux_settings::stream_search_mode, 0, 7},
    {"--dvd-title", &mpgdmux_settings::dvd_title, 1, 99},
    {"--dvd-angle", &mpgdmux_settings::dvd_angle, 1, 9},
    {"--dvd-menu-language", &mpgdmux_settings::dvd_menu_language, 0, 99},
};

}  // namespace

// The remainder is cut to microseconds, not rounded: 38609406 is 1 second and 11609406 ticks, and
// 11609406 / 27 gives "1.429978".
std::string seconds_text(int64_t t) {
    if (t < 0) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(t / 27000000),
                  static_cast<long long>(t % 27000000 / 27));
    return text;
}

std::string grouped(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come, so the first group may be short; i = 0 is left out to
        // avoid a leading comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

bool parse_int(const char* s, int64_t* value) {
    if (!s || !*s) return false;
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: 0x10 is 16 and 010 is octal, 8. Text without digits
    // leaves end at s, so the next test rejects it.
    long long v = std::strtoll(s, &end, 0);
    if (*end) return false;
    *value = v;
    return true;
}

int parse_settings_flag(int argc, char** argv, int i, mpgdmux_settings* settings) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "--dvd-menu")) {
        settings->dvd_menu = 1;
        return 1;
    }
    for (const int_flag& f : INT_FLAGS) {
        if (std::strcmp(arg, f.name)) continue;
        int64_t v = 0;
        // The index is tested before argv is read. A value beyond 32 bits, such as 5000000000,
        // gets this message, while --dvd-title 100 gets the range message below.
        if (i + 1 >= argc || !parse_int(argv[i + 1], &v) || v < INT32_MIN || v > INT32_MAX) {
            std::fprintf(stderr, "mpgdmux: %s needs a number\n", arg);
            return -1;
        }
        if (v < f.lowest || v > f.highest) {
            std::fprintf(stderr, "mpgdmux: %s %lld is out of range: give %d to %d\n", arg, static_cast<long long>(v),
                         f.lowest, f.highest);
            return -1;
        }
        settings->*f.field = int32_t(v);
        return 2;
    }
    return 0;
}

void print_settings_help(FILE* out) {
    std::fputs("  --probe-mib N        probe window in MiB, 1 to 2047 (default 2, or 100 with\n"
               "                       --search-mode 5 and more)\n"
               "  --search-mode N      when discovery may stop early, 0 to 7: 1 first video,\n"
               "                       2 first audio, 3 both, 4 first subpicture, 7 all three;\n"
               "                       0, 5 and 6 never\n"
               "  --dvd-title N        DVD-Video: title to open in a title set, 1 to its titles\n"
               "  --dvd-angle N        DVD-Video: angle to follow, 1 to the title's angles\n"
               "  --dvd-menu           DVD-Video: open the title set's menu domain\n"
               "  --dvd-menu-language N  DVD-Video menus: language unit, from 0\n",
               out);
}

void json_string(FILE* out, const char* s) {
    std::fputc('"', out);
    // Read as unsigned, bytes from 0x80 up do not count as below 0x20 and pass through unchanged,
    // which keeps UTF-8 intact.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        switch (*p) {
            case '"': std::fputs("\\\"", out); break;
            case '\\': std::fputs("\\\\", out); break;
            case '\n': std::fputs("\\n", out); break;
            case '\r': std::fputs("\\r", out); break;
            case '\t': std::fputs("\\t", out); break;
            default:
                if (*p < 0x20)
                    std::fprintf(out, "\\u%04x", *p);
                else
                    std::fputc(*p, out);
        }
    }
    std::fputc('"', out);
}

void json_file_info(FILE* out, const file_info_struct& file) {
    std::fprintf(out,
                 "{\"num_programs\": %d, \"system_stream_type\": %d, \"num_titles\": %d, \"num_angles\": %d, "
                 "\"file_size\": %lld, \"ts_packet_size\": %d, \"es_flags\": %u}",
                 file.num_programs, file.system_stream_type, file.num_titles, file.num_angles,
                 static_cast<long long>(file.file_size), file.ts_packet_size, file.es_flags);
}

void unknown_option(const char* command, const char* option) {
    std::fprintf(stderr, "mpgdmux %s: unknown option '%s'; 'mpgdmux %s --help' lists the options\n", command, option,
                 command);
}

void json_hex(FILE* out, const uint8_t* bytes, int32_t n) {
    std::fputc('"', out);
    // Null bytes or a count of zero or less leave an empty JSON string.
    for (int32_t i = 0; bytes && i < n; ++i) std::fprintf(out, "%02x", bytes[i]);
    std::fputc('"', out);
}

bool parse_int32(const char* text, int32_t* value) {
    int64_t v = 0;
    // Text too large for 64 bits is saturated by strtoll and so fails this test too.
    if (!parse_int(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *value = int32_t(v);
    return true;
}

// previous is the raw return of the push before, 0 ahead of the first. 1 after 188 is a step, 1
// after 1 a failure, 2 after 2 the end; 0 ends at once.
push_result push_result_of(int32_t pushed, int32_t previous) {
    if (pushed < 0 || (pushed == 1 && previous == 1)) return push_result::failed;
    if (pushed == 0 || (pushed == 2 && previous == 2)) return push_result::end;
    return push_result::step;
}

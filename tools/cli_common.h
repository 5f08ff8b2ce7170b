// Shared pieces of the mpgdmux subcommands: the settings flags, option
// checks, and JSON text output.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mpgdmux.h"

// Parses one settings flag at argv[i] (with its value in argv[i + 1]):
//   --probe-mib N  --search-mode N  --dvd-title N  --dvd-angle N  --dvd-menu
// Returns the number of arguments used (1 or 2), 0 when argv[i] is not a
// settings flag, -1 when its value is missing or not a number (reported).
int parse_settings_flag(int argc, char** argv, int i, mpgdmux_settings* settings);

// Help text for the settings flags, one line each, indented by two spaces.
void print_settings_help(FILE* out);

// Prints one library message to stderr as "<prefix><message>" and a newline:
// the body of every subcommand's error sink.
void print_library_message(const char* prefix, const char* format, va_list args);

// Writes s as a JSON string (quotes included).
void json_string(FILE* out, const char* s);
// Writes n bytes as a JSON string of lower-case hex digits.
void json_hex(FILE* out, const uint8_t* bytes, int32_t n);
// Writes the file_info_struct fields as one JSON object (the "file" of info and demux).
void json_file_info(FILE* out, const file_info_struct& file);
// Reports an unknown option of a subcommand and where to find the right ones.
void unknown_option(const char* command, const char* option);
// Seconds of a 27 MHz count as people read them beside it ("1.429978"); ""
// for a negative count (none).
std::string seconds_text(int64_t t);
// A count with thousands separators, as the text forms show bytes: "187,812".
std::string grouped(int64_t n);
// Parses a decimal or 0x-prefixed integer; false when s is not one.
bool parse_int(const char* s, int64_t* value);
// What a push's return means beside the one before it: 1 and 2 are also
// steps of one and two bytes; twice in a row they are the error and end flags.
enum class push_result { step, end, failed };
push_result push_result_of(int32_t pushed, int32_t previous);
// The same for a value that must fit an int32_t.
bool parse_int32(const char* text, int32_t* value);

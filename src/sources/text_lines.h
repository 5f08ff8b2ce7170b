// Line-by-line reading of a small text file through the system file
// functions, in the manner of fgets with a fixed line buffer: a line is read
// up to and including its "\n", or up to MZL_LINE_CHARS characters, whichever
// comes first (so a longer line comes back as several).
#pragma once
#include <cstdint>

inline constexpr int32_t MZL_LINE_CHARS = 2047;
inline constexpr int32_t TEXT_READ_CHUNK = 4096;

struct text_lines {
    int32_t handle;  // from platform_open_read; > 0 while open
    int32_t fill;    // bytes in chunk
    int32_t next;    // next unread byte of chunk
    int32_t ended;   // the file has no more bytes
    uint8_t chunk[TEXT_READ_CHUNK];
};

// Opens by narrow (UTF-8) or wide name; false when the file cannot be opened.
bool open_text_lines(text_lines* lines, const void* name, int32_t wide);
void close_text_lines(text_lines* lines);
// Back to the first line; false when the file cannot be positioned.
bool rewind_text_lines(text_lines* lines);
// The next line into line (0-terminated, room for MZL_LINE_CHARS + 1 bytes),
// its length in *length; false at the end of the file.
bool read_text_line(text_lines* lines, char* line, int32_t* length);

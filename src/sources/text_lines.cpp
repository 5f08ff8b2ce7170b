/*
 * Hands out lines from a chunk refilled once next reaches fill, so a line can span two reads.
 * After the end, ended stops further reads until a rewind or reopen.
 */
#include "sources/text_lines.h"

#include "platform/platform_file.h"

bool open_text_lines(text_lines* lines, const void* name, int32_t wide) {
    lines->fill = lines->next = lines->ended = 0;
    lines->handle = wide ? platform_open_read_w(static_cast<const uint16_t*>(name))
                         : platform_open_read(static_cast<const char*>(name));
    return lines->handle > 0;
}

void close_text_lines(text_lines* lines) {
    if (lines->handle > 0) platform_close(lines->handle);
    lines->handle = 0;
}

bool rewind_text_lines(text_lines* lines) {
    // Without this, the old chunk's unread bytes would come back after the seek.
    lines->fill = lines->next = lines->ended = 0;
    return lines->handle > 0 && platform_seek(lines->handle, 0) == 0;
}

bool read_text_line(text_lines* lines, char* line, int32_t* length) {
    int32_t n = 0;
    while (n < MZL_LINE_CHARS) {
        if (lines->next >= lines->fill) {
            if (lines->ended) break;
            const int32_t got = platform_read(lines->handle, lines->chunk, TEXT_READ_CHUNK);
            lines->next = 0;
            // A failed read counts as the end of the file.
            lines->fill = got > 0 ? got : 0;
            if (lines->fill == 0) {
                lines->ended = 1;
                break;
            }
        }
        const uint8_t c = lines->chunk[lines->next++];
        line[n++] = char(c);
        if (c == '\n') break;
    }
    line[n] = 0;
    *length = n;
    // A blank line still holds its "\n", so n is 0 only at the end.
    return n > 0;
}

// Buffered reading of the small files that describe a source: a whole file in
// one block (DVD-Video IFO files) and a text file line by line (MZL lists).
// Memory comes from the allocator the caller passes (the host's), so nothing
// here touches the system heap.
#pragma once
#include <cstdint>

using platform_alloc_fn = void* (*)(void* user, uint32_t size);
using platform_free_fn = void (*)(void* user, void* block);

struct platform_allocator {
    platform_alloc_fn alloc;
    platform_free_fn release;
    void* user;
};

// --- whole file ---

enum whole_file_status : int32_t {
    WHOLE_FILE_OK = 0,
    WHOLE_FILE_NOT_FOUND = 1,         // the file cannot be opened
    WHOLE_FILE_SEEK_END_FAILED = 2,   // its size cannot be had
    WHOLE_FILE_TOO_SMALL = 3,         // smaller than the minimum asked for
    WHOLE_FILE_SEEK_START_FAILED = 4,
    WHOLE_FILE_NO_MEMORY = 5,         // the block cannot be allocated (or exceeds 4 GiB)
    WHOLE_FILE_READ_FAILED = 6,       // fewer bytes than the size could be read
    WHOLE_FILE_NOT_REGULAR = 7,       // a directory, FIFO, device or socket: not opened
};

// On WHOLE_FILE_OK, *data (allocated with alloc; the caller releases it) holds
// *size bytes. On any failure nothing stays allocated and *data is null.
whole_file_status read_whole_file(const char* name, int64_t min_size, const platform_allocator& allocator,
                                  uint8_t** data, int64_t* size);
whole_file_status read_whole_file_w(const uint16_t* name, int64_t min_size, const platform_allocator& allocator,
                                    uint8_t** data, int64_t* size);

// --- text lines ---

// Characters of one line read at a time; a longer line comes back in pieces.
inline constexpr int32_t TEXT_LINE_MAX_CHARS = 2047;

struct text_reader;

enum text_open_status : int32_t {
    TEXT_OPEN_OK = 0,
    TEXT_OPEN_NOT_FOUND = 1,    // the file cannot be opened
    TEXT_OPEN_NOT_REGULAR = 2,  // a directory, FIFO, device or socket: not opened
    TEXT_OPEN_NO_MEMORY = 3,    // the reader cannot be allocated
};

// Opens a text file for reading; null when it cannot be opened or the reader
// cannot be allocated, with the reason in *status when status is not null.
text_reader* text_open(const char* name, const platform_allocator& allocator, text_open_status* status = nullptr);
text_reader* text_open_w(const uint16_t* name, const platform_allocator& allocator,
                         text_open_status* status = nullptr);

// Reads the next line into out, at most min(capacity - 1, TEXT_LINE_MAX_CHARS)
// characters, keeping its line end ("\n"; a "\r\n" pair reads as "\n", as a
// text-mode stream gives it), and 0-terminates it. Returns the number of
// characters stored, or -1 at the end of the file (or on a read error) when
// nothing was read.
int32_t text_read_line(text_reader* reader, char* out, int32_t capacity);

// Goes back to the start of the file; 0 on success.
int32_t text_rewind(text_reader* reader);

void text_close(text_reader* reader);

// Whole-file and line reading over the platform file functions.
#include "platform/text_file.h"

#include "platform/platform_file.h"

namespace {

constexpr int32_t TEXT_CHUNK_BYTES = 4096;

// The size comes from seeking to the end and then back to 0, so the file must be seekable. The
// handle stays open on every path, since read_whole closes it, and the outputs are written only
// once the block is full.
whole_file_status read_opened(int32_t handle, int64_t min_size, const platform_allocator& allocator,
                              uint8_t** data, int64_t* size) {
    int64_t length = -1;
    if (platform_seek_end(handle, &length) != 0 || length < 0) return WHOLE_FILE_SEEK_END_FAILED;
    if (length < min_size) return WHOLE_FILE_TOO_SMALL;
    if (platform_seek(handle, 0) != 0) return WHOLE_FILE_SEEK_START_FAILED;
    // Has to come before the cast to uint32_t: a length of 4294967297 would be cut to a request
    // for 1 byte, and the read loop would run past it.
    if (length > int64_t(UINT32_MAX)) return WHOLE_FILE_NO_MEMORY;
    auto* block = static_cast<uint8_t*>(allocator.alloc(allocator.user, uint32_t(length)));
    if (!block) return WHOLE_FILE_NO_MEMORY;
    int64_t done = 0;
    while (done < length) {
        int64_t want = length - done;
        // platform_read counts in int32_t, so a 3 GiB file takes two reads, of 2147483647 and
        // 1073741825 bytes.
        if (want > INT32_MAX) want = INT32_MAX;
        int32_t r = platform_read(handle, block + done, int32_t(want));
        // A file that shrinks after it was measured ends up here too, and the length test below
        // turns it into a failure.
        if (r <= 0) break;
        done += r;
    }
    if (done != length) {
        allocator.release(allocator.user, block);
        return WHOLE_FILE_READ_FAILED;
    }
    *data = block;
    *size = length;
    return WHOLE_FILE_OK;
}

whole_file_status read_whole(int32_t handle, int64_t min_size, const platform_allocator& allocator, uint8_t** data,
                             int64_t* size) {
    *data = nullptr;
    *size = 0;
    // Both open failures are negative, so the specific code is tested before the general one.
    if (handle == PLATFORM_NOT_REGULAR) return WHOLE_FILE_NOT_REGULAR;
    if (handle < 0) return WHOLE_FILE_NOT_FOUND;
    whole_file_status status = read_opened(handle, min_size, allocator, data, size);
    platform_close(handle);
    return status;
}

}  // namespace

whole_file_status read_whole_file(const char* name, int64_t min_size, const platform_allocator& allocator,
                                  uint8_t** data, int64_t* size) {
    return read_whole(platform_open_read(name), min_size, allocator, data, size);
}

whole_file_status read_whole_file_w(const uint16_t* name, int64_t min_size, const platform_allocator& allocator,
                                    uint8_t** data, int64_t* size) {
    return read_whole(platform_open_read_w(name), min_size, allocator, data, size);
}

// The unread bytes are chunk[next] up to chunk[fill - 1], and the file's own offset stands just
// after the chunk.
struct text_reader {
    platform_allocator allocator;
    int32_t handle;
    int32_t fill;  // bytes in chunk
    int32_t next;  // next unread byte of chunk
    uint8_t chunk[TEXT_CHUNK_BYTES];
};

namespace {

// Takes over the handle: it is closed here when the reader cannot be allocated, otherwise
// text_close closes it.
text_reader* open_reader(int32_t handle, const platform_allocator& allocator, text_open_status* status) {
    text_open_status ignored;
    if (!status) status = &ignored;
    if (handle < 0) {
        *status = handle == PLATFORM_NOT_REGULAR ? TEXT_OPEN_NOT_REGULAR : TEXT_OPEN_NOT_FOUND;
        return nullptr;
    }
    auto* reader = static_cast<text_reader*>(allocator.alloc(allocator.user, uint32_t(sizeof(text_reader))));
    if (!reader) {
        platform_close(handle);
        *status = TEXT_OPEN_NO_MEMORY;
        return nullptr;
    }
    *status = TEXT_OPEN_OK;
    reader->allocator = allocator;
    reader->handle = handle;
    reader->fill = 0;
    reader->next = 0;
    return reader;
}

// The next byte, or -1 at the end of the file.
int32_t peek_byte(text_reader* reader) {
    // Does not consume the byte; the caller advances next. The chunk is refilled only once it is
    // used up.
    if (reader->next >= reader->fill) {
        reader->next = 0;
        reader->fill = platform_read(reader->handle, reader->chunk, TEXT_CHUNK_BYTES);
        if (reader->fill <= 0) {
            // A negative result must not stay in fill; with both fields 0 the next call simply
            // tries to read again.
            reader->fill = 0;
            return -1;
        }
    }
    return reader->chunk[reader->next];
}

}  // namespace

text_reader* text_open(const char* name, const platform_allocator& allocator, text_open_status* status) {
    return open_reader(platform_open_read(name), allocator, status);
}

text_reader* text_open_w(const uint16_t* name, const platform_allocator& allocator, text_open_status* status) {
    return open_reader(platform_open_read_w(name), allocator, status);
}

int32_t text_read_line(text_reader* reader, char* out, int32_t capacity) {
    if (!reader || !out || capacity < 1) return -1;
    int32_t limit = capacity - 1;
    if (limit > TEXT_LINE_MAX_CHARS) limit = TEXT_LINE_MAX_CHARS;
    int32_t n = 0;
    bool any = false;
    while (n < limit) {
        int32_t c = peek_byte(reader);
        if (c < 0) break;
        any = true;
        ++reader->next;
        // The byte after '\r' may lie in the next chunk; peek_byte then refills, which is harmless
        // because c is already a copy. A '\r' without '\n' is stored as it is.
        if (c == '\r' && peek_byte(reader) == '\n') {
            ++reader->next;
            c = '\n';
        }
        out[n++] = char(c);
        if (c == '\n') break;
    }
    out[n] = 0;
    // An empty line returns 1 for its "\n", so it is distinct from the end of the file.
    return any ? n : -1;
}

int32_t text_rewind(text_reader* reader) {
    if (!reader) return 1;
    // Without dropping the chunk, its unread bytes would be returned before those at the start.
    reader->fill = 0;
    reader->next = 0;
    return platform_seek(reader->handle, 0);
}

void text_close(text_reader* reader) {
    if (!reader) return;
    platform_close(reader->handle);
    // Copied out first, because the block being released holds the allocator itself.
    platform_allocator allocator = reader->allocator;
    allocator.release(allocator.user, reader);
}

// The operating system's file functions over POSIX, with 64-bit offsets also
// in 32-bit builds. A handle is the descriptor + 1, so that 0 never names an
// open file (0 means "no file" to the segment list).
#define _FILE_OFFSET_BITS 64
#include "platform/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/utf.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// Longer names are refused by open() and stat() anyway (ENAMETOOLONG), so a
// converted wide name never needs more room than this.
constexpr int32_t CONVERTED_NAME_BYTES = 4096;

int descriptor_of(int32_t handle) { return handle > 0 ? handle - 1 : -1; }

}  // namespace

int32_t platform_open_read(const char* name) {
    if (!name) return PLATFORM_OPEN_FAILED;
    // Looked at before the open, so that no device is opened at all (opening
    // some has effects of its own), and again on the open file, since the
    // name may have been replaced in between.
    struct stat st;
    if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return PLATFORM_NOT_REGULAR;
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PLATFORM_OPEN_FAILED;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PLATFORM_NOT_REGULAR;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (fd == INT_MAX || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);  // INT_MAX: no handle value left for it
        return PLATFORM_OPEN_FAILED;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return int32_t(fd) + 1;
}

int32_t platform_open_read_w(const uint16_t* name) {
    if (!name) return PLATFORM_OPEN_FAILED;
    char converted[CONVERTED_NAME_BYTES];
    if (utf16_to_utf8(name, converted, CONVERTED_NAME_BYTES) < 0) return PLATFORM_OPEN_FAILED;
    return platform_open_read(converted);
}

int32_t platform_seek(int32_t handle, int64_t position) {
    int fd = descriptor_of(handle);
    if (fd < 0 || position < 0) return 1;
    return ::lseek(fd, off_t(position), SEEK_SET) == off_t(position) ? 0 : 1;
}

int64_t platform_tell(int32_t handle) {
    int fd = descriptor_of(handle);
    if (fd < 0) return -1;
    return int64_t(::lseek(fd, 0, SEEK_CUR));
}

int32_t platform_seek_end(int32_t handle, int64_t* size) {
    int fd = descriptor_of(handle);
    if (fd < 0 || !size) return 1;
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return 1;
    *size = int64_t(end);
    return 0;
}

int32_t platform_read(int32_t handle, void* buffer, int32_t count) {
    int fd = descriptor_of(handle);
    if (fd < 0 || !buffer || count <= 0) return 0;
    // Like a buffered stream read: keep reading until count bytes or the end.
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t r = ::read(fd, out + done, size_t(count - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += int32_t(r);
    }
    return done;
}

void platform_close(int32_t handle) {
    int fd = descriptor_of(handle);
    if (fd >= 0) ::close(fd);
}

int32_t platform_file_size(const char* name, int64_t* size) {
    if (!name || !size) return 1;
    struct stat st;
    if (::stat(name, &st) != 0) return 1;
    if (!S_ISREG(st.st_mode)) return PLATFORM_NOT_REGULAR;
    *size = int64_t(st.st_size);
    return 0;
}

int32_t platform_file_size_w(const uint16_t* name, int64_t* size) {
    if (!name || !size) return 1;
    char converted[CONVERTED_NAME_BYTES];
    if (utf16_to_utf8(name, converted, CONVERTED_NAME_BYTES) < 0) return 1;
    return platform_file_size(converted, size);
}

// The operating system's file functions, as the library needs them: open a
// file by 8-bit (UTF-8) or UTF-16 name for binary read-only sequential reading,
// 64-bit seek and tell, read, close, and the size of a named file.
//
// Handles are positive int32 values; -1 is a failed open; 0 is never a handle.
//
// Only regular files are opened: a name of a directory, FIFO, device or socket
// is refused with PLATFORM_NOT_REGULAR, without blocking on it (a FIFO that
// nobody writes to would hold the open forever, and a device never ends).
#pragma once
#include <cstdint>

inline constexpr int32_t PLATFORM_OPEN_FAILED = -1;
inline constexpr int32_t PLATFORM_NOT_REGULAR = -2;  // from the opens and the size queries

int32_t platform_open_read(const char* name);
int32_t platform_open_read_w(const uint16_t* name);  // fails (-1) when the name does not convert
int32_t platform_seek(int32_t handle, int64_t position);  // 0 on success
int64_t platform_tell(int32_t handle);                    // negative on failure
// Positions the file at its end and gives that offset (its size); 0 on success.
int32_t platform_seek_end(int32_t handle, int64_t* size);
int32_t platform_read(int32_t handle, void* buffer, int32_t count);  // bytes read, 0 or less: nothing
void platform_close(int32_t handle);
// 0 on success; PLATFORM_NOT_REGULAR for a name that is not a regular file,
// another non-zero value when the name cannot be looked at.
int32_t platform_file_size(const char* name, int64_t* size);
int32_t platform_file_size_w(const uint16_t* name, int64_t* size);

// The system heap, used only when the host supplies no allocator.
void* platform_heap_alloc(void* user, uint32_t size);
void platform_heap_free(void* user, void* block);

// The operating system's file functions, as the library needs them: open a
// file by 8-bit (UTF-8) or UTF-16 name for binary read-only sequential reading,
// 64-bit seek and tell, read, close, and the size of a named file.
//
// Handles are positive int32 values; -1 is a failed open; 0 is never a handle.
#pragma once
#include <cstdint>

int32_t platform_open_read(const char* name);
int32_t platform_open_read_w(const uint16_t* name);  // fails (-1) when the name does not convert
int32_t platform_seek(int32_t handle, int64_t position);  // 0 on success
int64_t platform_tell(int32_t handle);                    // negative on failure
// Positions the file at its end and gives that offset (its size); 0 on success.
int32_t platform_seek_end(int32_t handle, int64_t* size);
int32_t platform_read(int32_t handle, void* buffer, int32_t count);  // bytes read, 0 or less: nothing
void platform_close(int32_t handle);
int32_t platform_file_size(const char* name, int64_t* size);       // 0 on success
int32_t platform_file_size_w(const uint16_t* name, int64_t* size);

// The system heap, used only when the host supplies no allocator.
void* platform_heap_alloc(void* user, uint32_t size);
void platform_heap_free(void* user, void* block);

// A file name as the library's messages show it: a narrow name as given, a
// wide name converted to UTF-8.
#pragma once
#include <cstdint>

#include "core/instance.h"

inline constexpr int32_t MESSAGE_NAME_BYTES = 4096;

struct message_name {
    char text[MESSAGE_NAME_BYTES];
};

// The text to pass for a "%s" that names the file; it lives in *buffer for a
// wide name. A wide name that does not convert shows as "?".
const char* name_for_message(const void* name, int32_t wide, message_name* buffer);

// Reports "%s is not a regular file" for a name the system file functions
// refused as a directory, FIFO, device or socket.
void report_not_regular(mpgdmux_instance* inst, const void* name, int32_t wide);

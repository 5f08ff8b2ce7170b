/*
 * Finds printable text for a file name without allocating; the caller's buffer receives a
 * converted wide name.
 */
#include "input/message_name.h"

#include "core/resources.h"
#include "platform/utf.h"

const char* name_for_message(const void* name, int32_t wide, message_name* buffer) {
    if (!name) return "?";
    if (!wide) return static_cast<const char*>(name);
    // A negative result means the conversion failed, so the buffer's contents are not shown.
    if (utf16_to_utf8(static_cast<const uint16_t*>(name), buffer->text, MESSAGE_NAME_BYTES) < 0) return "?";
    return buffer->text;
}

void report_not_regular(mpgdmux_instance* inst, const void* name, int32_t wide) {
    message_name shown;
    report_error(inst, "%s is not a regular file", name_for_message(name, wide, &shown));
}

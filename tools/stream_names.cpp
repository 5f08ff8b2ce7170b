/*
 * Joins the catalogue indexes, kind tag and extension; program 0, stream 1 gives a name beginning
 * p0-s1-.
 */
#include "stream_names.h"

std::string stream_file_name(int32_t program, int32_t stream, const stream_info_struct& info, int32_t system,
                             const stream_context& seen) {
    return "p" + std::to_string(program) + "-s" + std::to_string(stream) + "-" + kind_file_tag(info.stream_kind) + "." +
           stream_extension(info, system, seen);
}

/*
 * Walks the catalogue program by program and writes it as nested JSON arrays straight to the
 * output. Nothing is gathered first, so brackets and commas are written in step with the loops.
 * Each stream's raw record comes first, then the two values derived from it: the codec, which may
 * also depend on the first frames, and the language.
 */
#include "json_catalogue.h"

#include <string>

#include "cli_common.h"
#include "descriptor_text.h"
#include "names_table.h"

namespace {

void json_string_or_null(FILE* out, const char* s) {
    // A null pointer becomes a bare null, which a reader can tell from an empty string in quotes.
    if (s)
        json_string(out, s);
    else
        std::fputs("null", out);
}

}  // namespace

void json_programs(FILE* out, mpgdmux_instance* inst, const file_info_struct& file, const first_frames* frames) {
    const int32_t num_programs = file.num_programs;
    std::fprintf(out, "[");
    for (int32_t p = 0; p < num_programs; ++p) {
        program_info_struct program;
        // A nonzero result means that the record could not be had, so the struct is not read.
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        std::fprintf(out,
                     "%s\n  {\"program_number\": %d, \"pmt_pid\": %d, \"pcr_pid\": %d, \"num_streams\": %d, "
                     "\"section_syntax_indicator\": %d, \"private_indicator\": %d, \"descriptor_length\": %d, "
                     "\"descriptors\": ",
                     p ? "," : "", program.program_number, program.pmt_pid, program.pcr_pid, program.num_streams,
                     program.section_syntax_indicator, program.private_indicator, program.descriptor_length);
        json_hex(out, program.descriptors, program.descriptor_length);
        std::fprintf(out, ",\n   \"streams\": [");
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct stream;
            if (mpegDemuxGetStreamInfo(inst, &stream, p, s)) continue;
            std::fprintf(out,
                         "%s\n    {\"stream_type\": %d, \"stream_kind\": %d, \"pid\": %d, \"stream_id\": %d, "
                         "\"substream_id\": %d, \"descriptor_length\": %d, \"descriptors\": ",
                         s ? "," : "", stream.stream_type, stream.stream_kind, stream.pid, stream.stream_id,
                         stream.substream_id, stream.descriptor_length);
            json_hex(out, stream.descriptors, stream.descriptor_length);
            std::fprintf(out,
                         ", \"pes_scrambling_control\": %d, \"ts_scrambling_control\": %d, \"stream_flags\": %d, "
                         "\"codec\": ",
                         stream.pes_scrambling_control, stream.ts_scrambling_control, stream.stream_flags);
            // The indexes p and s are catalogue positions, not program numbers or PIDs, and must
            // be the ones the frames were stored under. Without frames a default context is
            // passed.
            const char* codec = codec_name(stream, file.system_stream_type, frames ? frames->of(p, s) : stream_context{});
            json_string_or_null(out, codec);
            // Kept in a named string because the pointer taken from it below must stay valid until
            // it is written.
            const std::string language = stream_language(stream);
            std::fprintf(out, ", \"language\": ");
            json_string_or_null(out, language.empty() ? nullptr : language.c_str());
            std::fputc('}', out);
        }
        std::fprintf(out, "]}");
    }
    std::fprintf(out, "]");
}

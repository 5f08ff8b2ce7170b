// The names people read: codec, kind, container, stream_type, descriptor and
// language names and output file extensions, from the names table
// (data/names.tsv, compiled in; the Python package reads the same file).
#pragma once
#include <cstdint>

#include "mpgdmux.h"

// The MPEG audio layer of a stream's first frame header, when the command has
// seen one; NO_LAYER when not.
constexpr int32_t NO_LAYER = 0;

// What the command knows of a stream beyond its own catalogue record, for the
// codecs the record leaves open: the layer of its first MPEG audio frame
// header (1 to 3) and the video syntax of its first start codes ("mpeg1",
// "mpeg2", "h264", "hevc"), where it read them, and the format identifier of
// its program's registration descriptor ("HDMV" numbers Blu-ray's codecs).
struct stream_context {
    int32_t layer = NO_LAYER;
    const char* video = nullptr;
    char program_registration[5] = {};
};

// ffprobe's name of the codec that catalogue stream s of a source of
// system_stream_type system holds ("h264", "mp2", ...); null when the
// catalogue (and what was seen of its first frame) do not tell.
const char* codec_name(const stream_info_struct& s, int32_t system, const stream_context& seen = {});
inline const char* codec_name(const stream_info_struct& s, int32_t system, int32_t layer) {
    return codec_name(s, system, stream_context{layer, nullptr, {}});
}
// Whether the table names s by what its first frame shows (a rule with a
// layer or video condition comes first that it otherwise meets).
bool first_frame_tells(const stream_info_struct& s, int32_t system);
// The extension (without the dot) of the file demux and stream write for s:
// its codec's, else its kind's.
const char* stream_extension(const stream_info_struct& s, int32_t system, const stream_context& seen = {});

// The kind's name as info and index print it ("mpeg-audio"); "unknown" for a
// value the table does not hold.
const char* kind_name(int32_t kind);
// The kind in an output file name ("mpa"); "other" for an unknown value.
const char* kind_file_tag(int32_t kind);
// "MPEG-2 transport stream" ...; "unknown".
const char* container_name(int32_t system);
// What a stream_type value means in a source of this type; "other".
const char* stream_type_name(int32_t type, int32_t system);
// A descriptor tag's name ("registration"); null when the table has none.
const char* descriptor_name(int32_t tag);
// The English name of an ISO 639 language code of two or three letters
// (either three-letter form); null when not in the table.
const char* language_name(const char* code);
// The three-letter (bibliographic) code of a two-letter one, as ffprobe gives
// languages; null when not in the table.
const char* language_code3(const char* two_letters);

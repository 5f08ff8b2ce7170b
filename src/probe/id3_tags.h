// ID3 tags around MPEG audio and ADTS files: an ID3v2 tag before the first
// frame (as almost every MP3 is stored) and a 128-byte ID3v1 block after the
// last one. Neither is audio; the demux delivers what lies between them.
#pragma once
#include <cstdint>

#include "core/id3_layout.h"
#include "probe/probe_reader.h"

// At the cursor: a well-formed ID3v2 tag header ("ID3", version and revision
// below 255, a size of four 7-bit bytes). Returns the offset of the first
// byte after the tag (and after its footer when the header announces one),
// or -1. The cursor is left behind the header.
int64_t id3v2_tag_end(probe_context* ctx);

// The source ends with an ID3v1 block ("TAG" 128 bytes before the end) that
// lies after from. Moves the cursor.
bool ends_with_id3v1(probe_context* ctx, int64_t from);

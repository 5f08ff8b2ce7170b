// The catalogue of a DVD-Video title set or menu: one program with the video
// stream and the audio and subpicture streams of the IFO attributes, numbered
// through the stream controls of the domain's first PGC.
#pragma once
#include <cstdint>

#include "core/instance.h"

// The audio and subpicture streams (bit i: the stream of attribute entry i)
// that a title's program chains play, by their stream control tables.
struct title_streams {
    uint32_t audio = 0;
    uint32_t subpicture = 0;
};

// Reads them for title `title` of a title set (every stream where the tables
// cannot be read).
title_streams read_title_streams(const mpgdmux_instance* inst, int32_t title);

// attributes: 0x100 for the menu domains, 0x200 for the title domain.
// first_pgc: byte offset of the first PGC in the image. title: the streams
// the opened title plays (null for a menu), the others marked
// STREAM_FLAG_NOT_IN_TITLE. False when a field lies outside the image.
bool fill_dvd_catalogue(mpgdmux_instance* inst, uint64_t attributes, uint64_t first_pgc, const title_streams* title);

// The catalogue of a DVD-Video title set or menu: one program with the video
// stream and the audio and subpicture streams of the IFO attributes, numbered
// through the stream controls of the domain's first PGC.
#pragma once
#include <cstdint>

#include "core/instance.h"

// attributes: 0x100 for the menu domains, 0x200 for the title domain.
// first_pgc: byte offset of the first PGC in the image. False when a field
// lies outside the image.
bool fill_dvd_catalogue(mpgdmux_instance* inst, uint64_t attributes, uint64_t first_pgc);

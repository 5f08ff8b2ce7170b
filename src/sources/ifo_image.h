// The IFO file of a DVD-Video title set or video manager, held whole in
// ifo_image, and bounded reads of its big-endian fields. Every offset comes
// from the file itself, so every read is checked against the image size.
#pragma once
#include <cstdint>

#include "core/dvd_layout.h"
#include "core/instance.h"

// Reads the file named by source_name into ifo_image (0, or 1 with the message).
int32_t read_ifo_image(mpgdmux_instance* inst);
// Sets ifo_kind from the identifier (0, or 1 with "Unknown IFO file").
int32_t identify_ifo(mpgdmux_instance* inst);

// True when length bytes at offset lie inside the image.
bool ifo_has(const mpgdmux_instance* inst, uint64_t offset, uint64_t length);
// Each returns false (and leaves *value 0) when the field is outside the image.
bool ifo_u8(const mpgdmux_instance* inst, uint64_t offset, uint32_t* value);
bool ifo_u16(const mpgdmux_instance* inst, uint64_t offset, uint32_t* value);
bool ifo_u32(const mpgdmux_instance* inst, uint64_t offset, uint32_t* value);
// Byte offset of the sector number stored at offset (false when outside).
bool ifo_sector_at(const mpgdmux_instance* inst, uint64_t offset, uint64_t* byte_offset);

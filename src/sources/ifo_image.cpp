/*
 * Loads the whole IFO file into memory, recognises its kind from the identifier at its start and
 * offers bounded big-endian reads on it. read_ifo_image must succeed before identify_ifo, which
 * looks at the image without a bounds check. The field readers all rest on ifo_has and report
 * failure by their return value alone, leaving messages to the caller.
 */
#include "sources/ifo_image.h"

#include <cstring>

#include "core/bytes.h"
#include "core/resources.h"
#include "input/message_name.h"
#include "platform/text_file.h"

int32_t read_ifo_image(mpgdmux_instance* inst) {
    // An earlier image is dropped and the size cleared first, so a failed load leaves an empty
    // image on which field reads return false.
    host_free(inst, inst->ifo_image);
    inst->ifo_image = nullptr;
    inst->ifo_size = 0;
    // The IFO file is read through the system file functions, whatever the
    // host's file functions are: only the VOB files are the source.
    const platform_allocator allocator{inst->malloc_ex, inst->free_ex, inst->user};
    // The buffer comes from the instance's own allocator, which lets host_free release it later.
    uint8_t* image = nullptr;
    int64_t size = 0;
    const whole_file_status status =
        inst->wide_name ? read_whole_file_w(reinterpret_cast<const uint16_t*>(inst->source_name), DVD_SECTOR_BYTES,
                                            allocator, &image, &size)
                        : read_whole_file(reinterpret_cast<const char*>(inst->source_name), DVD_SECTOR_BYTES,
                                          allocator, &image, &size);
    switch (status) {
        case WHOLE_FILE_OK: break;
        case WHOLE_FILE_NOT_FOUND: report_error(inst, "IFO file not found"); return 1;
        case WHOLE_FILE_NOT_REGULAR: report_not_regular(inst, inst->source_name, inst->wide_name); return 1;
        case WHOLE_FILE_SEEK_END_FAILED: report_error(inst, "Unable to seek to the end of IFO file"); return 1;
        case WHOLE_FILE_TOO_SMALL: report_error(inst, "IFO file is too small"); return 1;
        case WHOLE_FILE_SEEK_START_FAILED: report_error(inst, "Unable to seek to the start of the IFO file"); return 1;
        case WHOLE_FILE_NO_MEMORY: report_error(inst, "Unable to allocate memory for the IFO file"); return 1;
        default: report_error(inst, "Unable to read from the IFO file"); return 1;
    }
    inst->ifo_image = image;
    inst->ifo_size = size;
    return 0;
}

int32_t identify_ifo(mpgdmux_instance* inst) {
    const uint8_t* id = inst->ifo_image;  // at least DVD_SECTOR_BYTES
    if (std::memcmp(id, "DVDVIDEO-VMG", 12) == 0) {
        inst->ifo_kind = IFO_KIND_VMG;
    } else if (std::memcmp(id, "DVDVIDEO-VTS", 12) == 0) {
        inst->ifo_kind = IFO_KIND_VTS;
    } else if (std::memcmp(id, "DVD_RTR_VMG", 11) == 0 && id[11] >= '0' && id[11] <= '9') {
        // The eleven fixed characters must be followed by a decimal digit, as in DVD_RTR_VMG0.
        inst->ifo_kind = IFO_KIND_RTR;
    } else {
        report_error(inst, "Unknown IFO file");
        return 1;
    }
    return 0;
}

bool ifo_has(const mpgdmux_instance* inst, uint64_t offset, uint64_t length) {
    // Comparing length with size - offset avoids the sum offset + length, which could wrap around.
    // In an image of 2048 bytes, two bytes at 2046 fit and two at 2047 do not.
    const uint64_t size = inst->ifo_image ? uint64_t(inst->ifo_size) : 0;
    return offset <= size && length <= size - offset;
}

bool ifo_u8(const mpgdmux_instance* inst, uint64_t offset, uint32_t* value) {
    *value = 0;
    if (!ifo_has(inst, offset, 1)) return false;
    *value = inst->ifo_image[offset];
    return true;
}

bool ifo_u16(const mpgdmux_instance* inst, uint64_t offset, uint32_t* value) {
    *value = 0;
    if (!ifo_has(inst, offset, 2)) return false;
    *value = be16(inst->ifo_image + offset);
    return true;
}

bool ifo_u32(const mpgdmux_instance* inst, uint64_t offset, uint32_t* value) {
    *value = 0;
    if (!ifo_has(inst, offset, 4)) return false;
    *value = be32(inst->ifo_image + offset);
    return true;
}

// Sector 0 succeeds with offset 0, so callers for whom it means an absent table must test for it.
// The result itself is not checked against the image size. The product is formed in 64 bits
// because sector 0x200000 times 2048 already exceeds 32 bits.
bool ifo_sector_at(const mpgdmux_instance* inst, uint64_t offset, uint64_t* byte_offset) {
    uint32_t sector = 0;
    *byte_offset = 0;
    if (!ifo_u32(inst, offset, &sector)) return false;
    *byte_offset = uint64_t(sector) * DVD_SECTOR_BYTES;
    return true;
}

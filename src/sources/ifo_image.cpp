#include "sources/ifo_image.h"

#include <cstring>

#include "core/bytes.h"
#include "core/resources.h"
#include "platform/platform_file.h"

namespace {

constexpr int64_t MIN_IFO_BYTES = 2048;
// A block the host allocator can be asked for in one call (its size is 32-bit).
constexpr int64_t MAX_IFO_BYTES = 0x7fffffff;

int32_t open_ifo(const mpgdmux_instance* inst) {
    if (inst->wide_name) return platform_open_read_w(reinterpret_cast<const uint16_t*>(inst->source_name));
    return platform_open_read(reinterpret_cast<const char*>(inst->source_name));
}

int32_t ifo_file_size(const mpgdmux_instance* inst, int64_t* size) {
    if (inst->wide_name) return platform_file_size_w(reinterpret_cast<const uint16_t*>(inst->source_name), size);
    return platform_file_size(reinterpret_cast<const char*>(inst->source_name), size);
}

// Fails the read and closes the file, with exactly one message.
int32_t fail(mpgdmux_instance* inst, int32_t handle, const char* message) {
    if (handle > 0) platform_close(handle);
    report_error(inst, message);
    return 1;
}

}  // namespace

int32_t read_ifo_image(mpgdmux_instance* inst) {
    const int32_t handle = open_ifo(inst);
    if (handle <= 0) return fail(inst, 0, "IFO file not found");
    int64_t size = 0;
    if (ifo_file_size(inst, &size) != 0 || size < 0) return fail(inst, handle, "Unable to seek to the end of IFO file");
    if (size < MIN_IFO_BYTES) return fail(inst, handle, "IFO file is too small");
    if (platform_seek(handle, 0) != 0) return fail(inst, handle, "Unable to seek to the start of the IFO file");
    if (size > MAX_IFO_BYTES) return fail(inst, handle, "Unable to allocate memory for the IFO file");

    host_free(inst, inst->ifo_image);
    inst->ifo_image = nullptr;
    inst->ifo_size = 0;
    auto* image = static_cast<uint8_t*>(host_alloc(inst, uint32_t(size)));
    if (!image) return fail(inst, handle, "Unable to allocate memory for the IFO file");
    inst->ifo_image = image;

    int64_t done = 0;
    while (done < size) {
        const int64_t left = size - done;
        const int32_t want = left > (1 << 20) ? (1 << 20) : int32_t(left);
        const int32_t got = platform_read(handle, image + done, want);
        if (got <= 0) return fail(inst, handle, "Unable to read from the IFO file");
        done += got;
    }
    platform_close(handle);
    inst->ifo_size = size;
    return 0;
}

int32_t identify_ifo(mpgdmux_instance* inst) {
    const uint8_t* id = inst->ifo_image;  // at least 2048 bytes
    if (std::memcmp(id, "DVDVIDEO-VMG", 12) == 0) {
        inst->ifo_kind = IFO_KIND_VMG;
    } else if (std::memcmp(id, "DVDVIDEO-VTS", 12) == 0) {
        inst->ifo_kind = IFO_KIND_VTS;
    } else if (std::memcmp(id, "DVD_RTR_VMG", 11) == 0 && id[11] >= '0' && id[11] <= '9') {
        inst->ifo_kind = IFO_KIND_RTR;
    } else {
        report_error(inst, "Unknown IFO file");
        return 1;
    }
    return 0;
}

bool ifo_has(const mpgdmux_instance* inst, uint64_t offset, uint64_t length) {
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

bool ifo_sector_at(const mpgdmux_instance* inst, uint64_t offset, uint64_t* byte_offset) {
    uint32_t sector = 0;
    *byte_offset = 0;
    if (!ifo_u32(inst, offset, &sector)) return false;
    *byte_offset = uint64_t(sector) * DVD_SECTOR_BYTES;
    return true;
}

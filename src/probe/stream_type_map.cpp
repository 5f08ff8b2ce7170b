#include "probe/stream_type_map.h"

#include <cstring>

#include "mpgdmux.h"

namespace {

struct type_kind {
    uint8_t stream_type;
    uint8_t kind;
};

// ISO/IEC 13818-1 stream_type codes with a fixed kind.
constexpr type_kind FIXED_KINDS[] = {
    {1, STREAM_KIND_VIDEO},       {2, STREAM_KIND_VIDEO},       {27, STREAM_KIND_VIDEO},
    {3, STREAM_KIND_MPEG_AUDIO},  {4, STREAM_KIND_MPEG_AUDIO},  {15, STREAM_KIND_MPEG_AUDIO},
    {17, STREAM_KIND_MPEG_AUDIO}, {129, STREAM_KIND_AC3},
};

constexpr uint8_t PES_CARRYING_TYPES[] = {1, 2, 3, 4, 5, 6, 15, 27, 129};

constexpr uint8_t TAG_REGISTRATION = 0x05;
constexpr uint8_t TAG_MPEG4_AUDIO = 0x1C;
constexpr uint8_t TAG_DVD_LPCM = 0x40;
constexpr uint8_t TAG_AC3 = 0x6A;
constexpr uint8_t DVD_LPCM_NAME[8] = {'D', 'V', 'D', 'A', 'L', 'P', 'C', 'M'};

enum class container { transport, program };

int32_t fixed_kind(int32_t stream_type, bool& found) {
    for (const type_kind& e : FIXED_KINDS)
        if (e.stream_type == stream_type) {
            found = true;
            return e.kind;
        }
    found = false;
    return STREAM_KIND_OTHER;
}

// Walks the descriptors; the first one that names a kind wins. A descriptor
// that does not fit in the copy ends the walk.
int32_t kind_from_descriptors(const uint8_t* d, int32_t length, container c, bool hdmv_only) {
    int32_t kind = STREAM_KIND_OTHER;
    int32_t at = 0;
    while (d && kind == STREAM_KIND_OTHER && at + 2 <= length) {
        uint8_t tag = d[at];
        int32_t size = d[at + 1];
        if (at + 2 + size > length) break;
        const uint8_t* body = d + at + 2;
        if (tag == TAG_REGISTRATION && size >= 4) {
            if (!hdmv_only && !std::memcmp(body, "AC-3", 4)) kind = STREAM_KIND_AC3;
            else if (!hdmv_only && !std::memcmp(body, "BSSD", 4)) kind = STREAM_KIND_AES3;
            else if (c == container::transport && !std::memcmp(body, "HDMV", 4)) kind = STREAM_KIND_HDMV_LPCM;
        } else if (!hdmv_only && tag == TAG_MPEG4_AUDIO) {
            kind = STREAM_KIND_MPEG_AUDIO;
        } else if (!hdmv_only && c == container::program && tag == TAG_DVD_LPCM && size == 8 &&
                   !std::memcmp(body, DVD_LPCM_NAME, 8)) {
            kind = STREAM_KIND_DVD_LPCM;
        } else if (!hdmv_only && tag == TAG_AC3) {
            kind = STREAM_KIND_AC3;
        }
        at += 2 + size;
    }
    return kind;
}

}  // namespace

int32_t ts_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length) {
    bool found = false;
    int32_t kind = fixed_kind(stream_type, found);
    if (found) return kind;
    if (stream_type == 6) return kind_from_descriptors(descriptors, length, container::transport, false);
    if (stream_type == 128) return kind_from_descriptors(descriptors, length, container::transport, true);
    return STREAM_KIND_OTHER;
}

int32_t ps_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length) {
    bool found = false;
    int32_t kind = fixed_kind(stream_type, found);
    if (found) return kind;
    if (stream_type == 6) return kind_from_descriptors(descriptors, length, container::program, false);
    return STREAM_KIND_OTHER;
}

bool ts_type_carries_pes(int32_t stream_type) {
    for (uint8_t t : PES_CARRYING_TYPES)
        if (t == stream_type) return true;
    return false;
}

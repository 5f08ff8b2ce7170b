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

// Stream types whose first payload the PID scan has always read as a PES
// header, whatever it holds. Other types are read as PES only when their
// payload begins with a start code prefix, so that a section stream keeps 0.
constexpr uint8_t PES_CARRYING_TYPES[] = {1, 2, 3, 4, 5, 6, 15, 27, 129};

// DTS in a transport stream: private stream types of ATSC and Blu-ray muxers
// (0x82 core, 0x85 DTS-HD high resolution, 0x86 DTS-HD master audio, 0x8A
// as several muxers write the core).
constexpr uint8_t DTS_TYPES[] = {0x82, 0x85, 0x86, 0x8A};
// 0x86 is also the stream_type of SCTE-35 cue sections, which the cable
// systems that use it announce with a "CUEI" registration.
constexpr uint8_t SCTE35_OR_DTS_HD_MA = 0x86;

constexpr uint8_t TAG_REGISTRATION = 0x05;
constexpr uint8_t TAG_MPEG4_AUDIO = 0x1C;
constexpr uint8_t TAG_DVD_LPCM = 0x40;
constexpr uint8_t TAG_AC3 = 0x6A;
constexpr uint8_t TAG_DTS = 0x7B;        // DVB DTS_descriptor
constexpr uint8_t TAG_EXTENSION = 0x7F;  // DVB extension_descriptor
constexpr uint8_t EXTENSION_DTS_HD = 0x0E;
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

// "DTS1", "DTS2" and "DTS3" register DTS frames of 512, 1024 and 2048 samples.
bool is_dts_registration(const uint8_t* id) {
    return id[0] == 'D' && id[1] == 'T' && id[2] == 'S' && id[3] >= '1' && id[3] <= '3';
}

bool has_registration(const uint8_t* d, int32_t length, const char* format_identifier) {
    for (int32_t at = 0; d && at + 2 <= length; at += 2 + d[at + 1]) {
        if (at + 2 + d[at + 1] > length) break;
        if (d[at] == TAG_REGISTRATION && d[at + 1] >= 4 && !std::memcmp(d + at + 2, format_identifier, 4)) return true;
    }
    return false;
}

bool listed(const uint8_t* types, size_t count, int32_t stream_type) {
    for (size_t i = 0; i < count; ++i)
        if (types[i] == stream_type) return true;
    return false;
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
        const bool transport = c == container::transport;
        if (tag == TAG_REGISTRATION && size >= 4) {
            if (!hdmv_only && !std::memcmp(body, "AC-3", 4)) kind = STREAM_KIND_AC3;
            else if (!hdmv_only && !std::memcmp(body, "BSSD", 4)) kind = STREAM_KIND_AES3;
            else if (transport && !std::memcmp(body, "HDMV", 4)) kind = STREAM_KIND_HDMV_LPCM;
            else if (transport && !hdmv_only && is_dts_registration(body)) kind = STREAM_KIND_DTS;
        } else if (transport && !hdmv_only &&
                   (tag == TAG_DTS || (tag == TAG_EXTENSION && size >= 1 && body[0] == EXTENSION_DTS_HD))) {
            kind = STREAM_KIND_DTS;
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

int32_t ts_stream_kind(int32_t stream_type, const uint8_t* descriptors, int32_t length,
                       const uint8_t* program_descriptors, int32_t program_length) {
    bool found = false;
    int32_t kind = fixed_kind(stream_type, found);
    if (found) return kind;
    if (listed(DTS_TYPES, sizeof DTS_TYPES, stream_type)) {
        if (stream_type == SCTE35_OR_DTS_HD_MA && (has_registration(descriptors, length, "CUEI") ||
                                                   has_registration(program_descriptors, program_length, "CUEI")))
            return STREAM_KIND_OTHER;
        return STREAM_KIND_DTS;
    }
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
    return listed(PES_CARRYING_TYPES, sizeof PES_CARRYING_TYPES, stream_type);
}

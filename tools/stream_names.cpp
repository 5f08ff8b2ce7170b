#include "stream_names.h"

namespace {

const char* kind_name(int32_t kind) {
    switch (kind) {
        case STREAM_KIND_VIDEO: return "video";
        case STREAM_KIND_MPEG_AUDIO: return "mpa";
        case STREAM_KIND_AC3: return "ac3";
        case STREAM_KIND_DVD_LPCM: return "lpcm";
        case STREAM_KIND_AES3: return "aes3";
        case STREAM_KIND_DTS: return "dts";
        case STREAM_KIND_SDDS: return "sdds";
        case STREAM_KIND_SUBPICTURE: return "sub";
        case STREAM_KIND_HDMV_LPCM: return "hdmv-lpcm";
        case STREAM_KIND_DVD_PCI: return "pci";
        case STREAM_KIND_DVD_DSI: return "dsi";
        default: return "other";
    }
}

const char* extension(const stream_info_struct& s, int32_t system) {
    switch (s.stream_kind) {
        case STREAM_KIND_VIDEO:
            if (s.stream_type == 27) return "h264";
            return (s.stream_type == 1 || (s.stream_type == 0 && system == SYSTEM_STREAM_MPEG1)) ? "m1v" : "m2v";
        case STREAM_KIND_MPEG_AUDIO:
            // In a PMT, 0x11 is AAC in LATM (LOAS), which a player takes for
            // ADTS by a .aac name; an elementary AAC stream is ADTS either way.
            if (s.stream_type == 17 && system == SYSTEM_STREAM_TS) return "latm";
            return (s.stream_type == 15 || s.stream_type == 17) ? "aac" : "mpa";
        case STREAM_KIND_AC3: return "ac3";
        case STREAM_KIND_DVD_LPCM: return "lpcm";
        case STREAM_KIND_AES3: return "302m";
        case STREAM_KIND_DTS: return "dts";
        case STREAM_KIND_SDDS: return "sdds";
        case STREAM_KIND_SUBPICTURE: return "sup";
        case STREAM_KIND_HDMV_LPCM: return "pcm";
        case STREAM_KIND_DVD_PCI: return "pci";
        case STREAM_KIND_DVD_DSI: return "dsi";
        default: return "bin";
    }
}

}  // namespace

std::string stream_file_name(int32_t program, int32_t stream, const stream_info_struct& info, int32_t system) {
    return "p" + std::to_string(program) + "-s" + std::to_string(stream) + "-" + kind_name(info.stream_kind) + "." +
           extension(info, system);
}

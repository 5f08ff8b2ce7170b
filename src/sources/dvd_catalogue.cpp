#include "sources/dvd_catalogue.h"

#include "core/dvd_layout.h"
#include "sources/ifo_image.h"
#include "sources/ifo_tables.h"

namespace {

// Attribute block fields, from 0x100 (menus) or 0x200 (titles).
constexpr uint64_t AUDIO_COUNT = 0x03;
constexpr uint64_t AUDIO_ATTRIBUTES = 0x04;
constexpr uint64_t SUBPICTURE_COUNT = 0x55;
constexpr uint64_t SUBPICTURE_ATTRIBUTES = 0x56;
constexpr uint64_t AUDIO_ATTRIBUTE_BYTES = 8;
constexpr uint64_t SUBPICTURE_ATTRIBUTE_BYTES = 6;
// In an attribute entry: the language type (1: bytes 2 and 3 hold an ISO 639
// code) in bits 3-2 of an audio entry's first byte, bits 1-0 of a subpicture's.
constexpr uint64_t LANGUAGE_CODE = 2;
constexpr uint32_t LANGUAGE_GIVEN = 1;
// PGC stream controls.
constexpr uint64_t PGC_AUDIO_CONTROL = 0x0C;
constexpr uint64_t PGC_SUBPICTURE_CONTROL = 0x1C;
// The attribute table and the PGC's audio control have room for 8 streams,
// the subpicture control for 32; a larger count would read other fields.
constexpr uint32_t MAX_AUDIO = 8;
constexpr uint32_t MAX_SUBPICTURE = 32;
// The first byte of a stream's control entry: set when the PGC plays the stream.
constexpr uint32_t STREAM_AVAILABLE = 0x80;
// Parental management modes 2 and 3 keep a PGC out of the title's playback.
constexpr uint32_t PARENTAL_ONLY_FIRST = 2;

stream_info_struct* add(mpgdmux_instance* inst, int32_t kind, uint32_t stream_id, uint32_t substream_id, bool enabled) {
    program_info_struct& program = inst->programs[0].info;
    if (program.num_streams >= MAX_STREAMS) return nullptr;  // 1 + 8 + 32 records always fit
    stream_info_struct& s = inst->programs[0].streams[program.num_streams].info;
    s.stream_kind = kind;
    s.stream_id = uint8_t(stream_id);
    s.substream_id = uint8_t(substream_id);
    if (!enabled) s.stream_flags |= STREAM_FLAG_NOT_IN_TITLE;
    program.num_streams += 1;
    return &s;
}

// The attribute entry's language code, when its language type says there is
// one made of two lower-case letters.
void set_language(const mpgdmux_instance* inst, stream_info_struct* s, uint64_t entry, uint32_t language_type) {
    uint32_t first = 0, second = 0;
    if (!s || language_type != LANGUAGE_GIVEN || !ifo_u8(inst, entry + LANGUAGE_CODE, &first) ||
        !ifo_u8(inst, entry + LANGUAGE_CODE + 1, &second))
        return;
    if (first < 'a' || first > 'z' || second < 'a' || second > 'z') return;
    s->language[0] = char(first);
    s->language[1] = char(second);
}

bool enabled(const title_streams* title, uint32_t mask_bit, bool audio) {
    if (!title) return true;
    return ((audio ? title->audio : title->subpicture) >> mask_bit) & 1u;
}

}  // namespace

title_streams read_title_streams(const mpgdmux_instance* inst, int32_t title) {
    // What cannot be read marks nothing: a stream is left out only where a
    // program chain of the title was read and does not play it.
    title_streams out{};
    const title_streams unknown{~0u, ~0u};
    pgc_list list{};
    if (!title_pgc_list(inst, &list)) return unknown;
    bool read_one = false;
    for (uint32_t p = 0; p < list.count; ++p) {
        pgc_pointer pointer{};
        if (!read_pgc_pointer(inst, list, p, &pointer)) return unknown;
        if (int32_t(pointer.title) != title || pointer.parental_mode >= PARENTAL_ONLY_FIRST) continue;
        read_one = true;
        for (uint32_t i = 0; i < MAX_AUDIO; ++i) {
            uint32_t control = STREAM_AVAILABLE;
            ifo_u8(inst, pointer.pgc + PGC_AUDIO_CONTROL + i * 2, &control);
            if (control & STREAM_AVAILABLE) out.audio |= 1u << i;
        }
        for (uint32_t i = 0; i < MAX_SUBPICTURE; ++i) {
            uint32_t control = STREAM_AVAILABLE;
            ifo_u8(inst, pointer.pgc + PGC_SUBPICTURE_CONTROL + i * 4, &control);
            if (control & STREAM_AVAILABLE) out.subpicture |= 1u << i;
        }
    }
    return read_one ? out : unknown;
}

bool fill_dvd_catalogue(mpgdmux_instance* inst, uint64_t attributes, uint64_t first_pgc, const title_streams* title) {
    uint32_t audio = 0, subpicture = 0;
    if (!ifo_u8(inst, attributes + AUDIO_COUNT, &audio) || !ifo_u8(inst, attributes + SUBPICTURE_COUNT, &subpicture)) {
        return false;
    }
    audio &= 0x0f;
    subpicture &= 0x1f;
    if (audio > MAX_AUDIO) audio = MAX_AUDIO;
    if (subpicture > MAX_SUBPICTURE) subpicture = MAX_SUBPICTURE;
    // Check every field first, so that a damaged image leaves no half catalogue.
    if (!ifo_has(inst, attributes + AUDIO_ATTRIBUTES, uint64_t(audio) * AUDIO_ATTRIBUTE_BYTES) ||
        !ifo_has(inst, first_pgc + PGC_AUDIO_CONTROL, uint64_t(audio) * 2) ||
        !ifo_has(inst, first_pgc + PGC_SUBPICTURE_CONTROL, uint64_t(subpicture) * 4)) {
        return false;
    }

    add(inst, STREAM_KIND_VIDEO, 0xE0, 0, true);
    for (uint32_t i = 0; i < audio; ++i) {
        uint32_t attribute = 0, control = 0;
        const uint64_t entry = attributes + AUDIO_ATTRIBUTES + i * AUDIO_ATTRIBUTE_BYTES;
        ifo_u8(inst, entry, &attribute);
        ifo_u8(inst, first_pgc + PGC_AUDIO_CONTROL + i * 2, &control);
        const uint32_t n = control & 7;
        const bool on = enabled(title, i, true);
        stream_info_struct* s = nullptr;
        switch (attribute >> 5) {
            case 0: s = add(inst, STREAM_KIND_AC3, 0xBD, DVD_AC3_SUBSTREAMS.first + n, on); break;
            case 2:
            case 3: s = add(inst, STREAM_KIND_MPEG_AUDIO, 0xC0 + n, 0, on); break;
            case 4: s = add(inst, STREAM_KIND_DVD_LPCM, 0xBD, DVD_LPCM_SUBSTREAMS.first + n, on); break;
            case 6: s = add(inst, STREAM_KIND_DTS, 0xBD, DVD_DTS_SUBSTREAMS.first + n, on); break;
            case 7: s = add(inst, STREAM_KIND_SDDS, 0xBD, DVD_SDDS_SUBSTREAMS.first + n, on); break;
            default: break;  // modes 1 and 5 are not carried
        }
        set_language(inst, s, entry, (attribute >> 2) & 3);
    }
    for (uint32_t i = 0; i < subpicture; ++i) {
        uint32_t number = 0;
        for (uint32_t b = 0; b < 4 && number == 0; ++b) {
            uint32_t byte = 0;
            ifo_u8(inst, first_pgc + PGC_SUBPICTURE_CONTROL + i * 4 + b, &byte);
            number = byte & 0x1f;
        }
        stream_info_struct* s =
            add(inst, STREAM_KIND_SUBPICTURE, 0xBD, DVD_SUBPICTURE_SUBSTREAMS.first + number, enabled(title, i, false));
        const uint64_t entry = attributes + SUBPICTURE_ATTRIBUTES + i * SUBPICTURE_ATTRIBUTE_BYTES;
        uint32_t attribute = 0;
        if (ifo_u8(inst, entry, &attribute)) set_language(inst, s, entry, attribute & 3);
    }
    return true;
}

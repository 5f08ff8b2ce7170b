/*
 * Turns a block of tag-length-value descriptors into readable text, and picks a stream's language
 * out of the same bytes. Both public walks step from one descriptor to the next by its length byte
 * and stop at the first that would run past the block. The text walk hands each payload to one(),
 * which gives an empty string for a tag it does not handle. The language walk returns at the first
 * usable code, and stream_language falls back to the stream record's two-letter code only when
 * that finds nothing.
 */
#include "descriptor_text.h"

#include <cstdio>

#include "names_table.h"

namespace {

constexpr uint8_t REGISTRATION = 0x05, ISO_639_LANGUAGE = 0x0a, STREAM_IDENTIFIER = 0x52, TELETEXT = 0x56,
                  SUBTITLING = 0x59, AC3 = 0x6a, EAC3 = 0x7a, DTS = 0x7b, ATSC_AC3 = 0x81;

// Formats up to three ints; a format that uses fewer ignores the rest. Text beyond 95 characters
// is cut.
std::string printf_text(const char* format, int a, int b = 0, int c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Three bytes of an ISO 639 code as text, with its name when the table has it.
std::string language_text(const uint8_t* code) {
    std::string text;
    // An unprintable byte becomes '?', so the result is three characters long before any name is
    // added.
    for (int i = 0; i < 3; ++i)
        text += (code[i] >= 0x20 && code[i] < 0x7f) ? char(code[i]) : '?';
    if (const char* name = language_name(text.c_str())) text += std::string(" (") + name + ")";
    return text;
}

// Stricter than language_text: a single unprintable byte makes the whole code empty, so the caller
// can look further.
std::string code_text(const uint8_t* code) {
    std::string text;
    for (int i = 0; i < 3; ++i)
        if (code[i] >= 0x20 && code[i] < 0x7f) text += char(code[i]);
    return text.size() == 3 ? text : "";
}

// Entry 0 is null in both tables, so an index must be checked to be above 0 before its text is
// used.
const char* const AUDIO_TYPES[] = {nullptr, "clean effects", "hearing impaired", "visual impaired commentary"};
const char* const TELETEXT_TYPES[] = {nullptr, "initial page", "subtitle page", "additional information page",
                                      "programme schedule page", "hearing impaired subtitle page"};
// DTS's sample_rate_code, in Hz (0: not given).
const int DTS_SAMPLE_RATES[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
// The ATSC AC-3 descriptor's 3-bit sample_rate_code: one rate, or the rates it may be.
const char* const ATSC_AC3_SAMPLE_RATES[8] = {"48000 Hz",          "44100 Hz",          "32000 Hz",
                                              nullptr,             "48000 or 44100 Hz", "48000 or 32000 Hz",
                                              "44100 or 32000 Hz", "48000, 44100 or 32000 Hz"};

std::string one(uint8_t tag, const uint8_t* b, int32_t n) {
    std::string what = descriptor_name(tag) ? descriptor_name(tag) : "";
    switch (tag) {
        case REGISTRATION: {
            // Leaving the switch by break leads to the "(too short)" return at the end.
            if (n < 4) break;
            std::string id;
            for (int i = 0; i < 4; ++i)
                id += (b[i] >= 0x20 && b[i] < 0x7f) ? std::string(1, char(b[i])) : printf_text("\\x%02x", b[i]);
            return what + " \"" + id + "\"";
        }
        case ISO_639_LANGUAGE:
        case SUBTITLING:
        case TELETEXT: {
            const int32_t entry = tag == ISO_639_LANGUAGE ? 4 : tag == SUBTITLING ? 8 : 5;
            std::string text = what;
            // Entries have a fixed size per tag, and leftover bytes that do not fill one are
            // ignored. A payload shorter than one entry gives the bare name.
            for (int32_t at = 0; at + entry <= n; at += entry) {
                text += (at ? ", " : " ") + language_text(b + at);
                const uint8_t type = b[at + 3];
                if (tag == ISO_639_LANGUAGE && type > 0)
                    text += type < 4 ? std::string(" ") + AUDIO_TYPES[type] : printf_text(" audio_type 0x%02x", type);
                if (tag == SUBTITLING)
                    text += printf_text(" type 0x%02x page %d/%d", type, b[at + 4] << 8 | b[at + 5], b[at + 6] << 8 | b[at + 7]);
                if (tag == TELETEXT) {
                    // The top five bits are the type and the low three the magazine, where 0 means
                    // 8. With 0x10 and a page byte of 0x88, this gives "subtitle page 888".
                    const int kind = type >> 3, magazine = (type & 7) ? (type & 7) : 8;
                    text += kind > 0 && kind < 6 ? std::string(" ") + TELETEXT_TYPES[kind] : printf_text(" type %d", kind);
                    text += printf_text(" %d%02x", magazine, b[at + 4]);
                }
            }
            return text;
        }
        case STREAM_IDENTIFIER:
            if (n >= 1) return what + printf_text(" component_tag 0x%02x", b[0]);
            break;
        case AC3:
        case EAC3: {
            if (n < 1) break;
            std::string text = what;
            // The flags byte says which fields follow; component_type is the first.
            if ((b[0] & 0x80) && n >= 2) text += printf_text(" component_type 0x%02x", b[1]);
            return text;
        }
        case DTS: {
            if (n < 1) break;
            const int rate = DTS_SAMPLE_RATES[b[0] >> 4];
            // A table rate of 0 leaves the name alone.
            return rate ? what + printf_text(" %d Hz", rate) : what;
        }
        case ATSC_AC3: {
            if (n < 1) break;
            const char* rate = ATSC_AC3_SAMPLE_RATES[b[0] >> 5];
            return rate ? what + " " + rate : what;
        }
        default: break;
    }
    // A handled tag gets here only when its payload was too short. A new case that can break out
    // needs its tag in this list too, or its short form is silently dropped.
    return tag == REGISTRATION || tag == ISO_639_LANGUAGE || tag == STREAM_IDENTIFIER || tag == TELETEXT ||
                   tag == SUBTITLING || tag == AC3 || tag == EAC3 || tag == DTS || tag == ATSC_AC3
               ? what + " (too short)"
               : "";
}

}  // namespace

std::string describe_descriptors(const uint8_t* bytes, int32_t length) {
    std::string text;
    for (int32_t at = 0; bytes && at + 2 <= length;) {
        const int32_t size = bytes[at + 1];
        if (at + 2 + size > length) break;
        const std::string said = one(bytes[at], bytes + at + 2, size);
        if (!said.empty()) text += (text.empty() ? "" : "; ") + said;
        // The two header bytes count as well, so an empty descriptor still moves the walk on.
        at += 2 + size;
    }
    return text;
}

std::string stream_language(const stream_info_struct& s) {
    const std::string given = descriptor_language(s.descriptors, s.descriptor_length);
    if (!given.empty()) return given;
    // The two letters are copied to add the terminating zero that the lookup's string needs.
    const char two[3] = {s.language[0], s.language[1], 0};
    const char* three = language_code3(two);
    return three ? three : "";
}

std::string descriptor_language(const uint8_t* bytes, int32_t length) {
    for (int32_t at = 0; bytes && at + 2 <= length;) {
        const uint8_t tag = bytes[at];
        const int32_t size = bytes[at + 1];
        if (at + 2 + size > length) break;
        // code_text reads three bytes, hence the minimum size. Only the descriptor's first entry
        // is looked at.
        if ((tag == ISO_639_LANGUAGE || tag == SUBTITLING || tag == TELETEXT) && size >= 3) {
            const std::string code = code_text(bytes + at + 2);
            // An unusable code does not end the search; a later descriptor may still give one.
            if (!code.empty()) return code;
        }
        at += 2 + size;
    }
    return "";
}

// UTF-16 <-> UTF-8 for file names. Both directions refuse what cannot be
// represented in the other (unpaired surrogates, malformed or overlong UTF-8),
// so a name never silently turns into a different file's name.
#include "platform/utf.h"

namespace {

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Counts 16-bit units, so a surrogate pair counts as 2; null gives 0.
int32_t utf16_length(const uint16_t* s) {
    if (!s) return 0;
    int32_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Each pass takes one whole character, from one unit or a surrogate pair, and writes 1 to 4 bytes.
// After -1, out may hold a partial name without a terminator.
int32_t utf16_to_utf8(const uint16_t* in, char* out, int32_t capacity) {
    if (!in || !out || capacity < 1) return -1;
    int32_t w = 0;
    for (int32_t i = 0; in[i]; ++i) {
        uint32_t c = in[i];
        if (is_high_surrogate(c)) {
            uint32_t low = in[i + 1];  // the terminator at worst
            if (!is_low_surrogate(low)) return -1;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (is_low_surrogate(c)) {
            return -1;
        }
        int32_t need = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Tested for the whole character before its first byte is stored: with capacity 4, three
        // bytes fit at w = 0 but not at w = 1.
        if (w + need >= capacity) return -1;  // keep room for the terminator
        if (need == 1) {
            out[w++] = char(c);
        } else if (need == 2) {
            out[w++] = char(0xC0 | (c >> 6));
            out[w++] = char(0x80 | (c & 0x3F));
        } else if (need == 3) {
            out[w++] = char(0xE0 | (c >> 12));
            out[w++] = char(0x80 | ((c >> 6) & 0x3F));
            out[w++] = char(0x80 | (c & 0x3F));
        } else {
            out[w++] = char(0xF0 | (c >> 18));
            out[w++] = char(0x80 | ((c >> 12) & 0x3F));
            out[w++] = char(0x80 | ((c >> 6) & 0x3F));
            out[w++] = char(0x80 | (c & 0x3F));
        }
    }
    out[w] = 0;
    return w;
}

int32_t utf8_to_utf16(const char* in, uint16_t* out, int32_t capacity) {
    if (!in || !out || capacity < 1) return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(in);
    int32_t w = 0;
    for (int32_t i = 0; s[i];) {
        uint32_t b = s[i];
        uint32_t c;
        int32_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are left out of this range because they could only begin overlong forms,
            // so the check after the loop needs no two-byte case.
            c = b & 0x1F;
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            extra = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            extra = 3;
        } else {
            return -1;
        }
        // Each continuation byte adds 6 bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        for (int32_t k = 1; k <= extra; ++k) {
            uint32_t t = s[i + k];  // stops at the terminator, which is no continuation byte
            if ((t & 0xC0) != 0x80) return -1;
            c = (c << 6) | (t & 0x3F);
        }
        // The length is judged on the decoded value: E0 80 AF would give 0x2F, a '/' in disguise,
        // and F4 90 80 80 would give 0x110000.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return -1;  // overlong, out of range, or an encoded surrogate
        i += extra + 1;
        if (c < 0x10000) {
            if (w + 1 >= capacity) return -1;
            out[w++] = uint16_t(c);
        } else {
            if (w + 2 >= capacity) return -1;
            // The reverse of the pairing above: 0x1F600 leaves 0xF600, which splits into 0x3D and
            // 0x200, hence D83D DE00.
            c -= 0x10000;
            out[w++] = uint16_t(0xD800 + (c >> 10));
            out[w++] = uint16_t(0xDC00 + (c & 0x3FF));
        }
    }
    out[w] = 0;
    return w;
}

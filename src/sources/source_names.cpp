/*
 * Finds the folder part of a name and joins it with another name, for narrow and wide characters
 * alike. Both steps read through name_char, so the wide flag must match how the name is stored. A
 * folder_length result can serve directly as join_name's prefix_chars.
 */
#include "sources/source_names.h"

#include "core/resources.h"

int32_t name_length(const void* name, int32_t wide) {
    int32_t n = 0;
    if (wide) {
        const auto* w = static_cast<const uint16_t*>(name);
        while (w[n]) ++n;
    } else {
        const auto* s = static_cast<const uint8_t*>(name);
        while (s[n]) ++n;
    }
    return n;
}

uint32_t name_char(const void* name, int32_t wide, int32_t index) {
    if (wide) return static_cast<const uint16_t*>(name)[index];
    return static_cast<const uint8_t*>(name)[index];
}

int32_t folder_length(const void* name, int32_t wide) {
    int32_t folder = 0;
    const int32_t n = name_length(name, wide);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = name_char(name, wide, i);
        // Each separator moves the end on, so "a/b\c" gives 4; with none it stays 0 and join_name
        // copies no prefix.
        if (c == '/' || c == '\\') folder = i + 1;
    }
    return folder;
}

void* join_name(mpgdmux_instance* inst, const void* prefix, int32_t wide, int32_t prefix_chars, const void* tail,
                int32_t tail_wide, int32_t tail_chars) {
    // The extra unit holds the terminator: 2 prefix and 5 tail characters make 8, or 16 bytes when
    // wide.
    const uint32_t chars = uint32_t(prefix_chars) + uint32_t(tail_chars) + 1;
    const uint32_t unit = wide ? 2 : 1;
    void* out = host_alloc(inst, chars * unit);
    if (!out) return nullptr;
    if (wide) {
        auto* w = static_cast<uint16_t*>(out);
        for (int32_t i = 0; i < prefix_chars; ++i) w[i] = uint16_t(name_char(prefix, 1, i));
        for (int32_t i = 0; i < tail_chars; ++i) w[prefix_chars + i] = uint16_t(name_char(tail, tail_wide, i));
        w[chars - 1] = 0;
    } else {
        auto* s = static_cast<uint8_t*>(out);
        for (int32_t i = 0; i < prefix_chars; ++i) s[i] = uint8_t(name_char(prefix, 0, i));
        for (int32_t i = 0; i < tail_chars; ++i) s[prefix_chars + i] = uint8_t(name_char(tail, tail_wide, i));
        s[chars - 1] = 0;
    }
    return out;
}

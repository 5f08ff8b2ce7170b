/*
 * Answers every naming question from one tab-separated text, parsed once at the first call and
 * unchanged afterwards. Rows are sorted by their first field; rules are turned into conditions
 * last, since they refer to containers. A codec is the first rule that matches, so the order of
 * rows in the text is their priority. The pointers handed out refer to that static table or to
 * literals, so callers do not free them.
 */
#include "names_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern const char names_table_text[];

namespace {

// Only a negative low opens the range; the default therefore accepts every value.
struct value_range {
    int32_t low = -1, high = -1;  // -1: any value
    bool holds(int32_t v) const { return low < 0 || (v >= low && v <= high); }
};

// All conditions of a rule must hold together, and one left at its default asks nothing.
struct codec_rule {
    std::string codec;
    std::vector<int32_t> systems;  // empty: any container
    value_range stream_type, stream_id, substream;
    std::string kind;              // empty: any kind
    int32_t descriptor = -1;       // a tag among the descriptors
    std::string registration;      // a format identifier, padded to 4
    std::string program_registration;  // the same, of the program's registration descriptor
    int32_t layer = -1;
    std::string video;             // empty: any
    bool understood = true;        // false when a condition is not one the reader knows
};

// What `more` holds depends on the row: a container's key, a kind's file tag and extension, or the
// container condition of a stream type.
struct named_value {
    int32_t value;
    std::string name;
    std::vector<std::string> more;  // the row's further fields
};

constexpr int32_t ANY_SYSTEM = -1;
constexpr int32_t NO_SYSTEM = -2;  // a container key the table does not hold: never matches

struct stream_type_name_row {
    named_value row;
    int32_t system = ANY_SYSTEM;  // the one container the name is for
};

// Codec and language rows keep all their fields, the row's keyword included, so their data starts
// at index 1.
struct names_table {
    std::vector<named_value> containers, kinds, descriptors;
    std::vector<stream_type_name_row> stream_types;
    std::vector<std::vector<std::string>> codecs, languages;
    std::vector<codec_rule> rules;
};

// Empty fields are kept, so that later columns hold their index: two tabs in a row give an empty
// string between them.
std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (true) {
        const size_t tab = line.find('\t', at);
        fields.emplace_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

// Base 0 reads "0x1b" as 27, but also "010" as octal 8. Text that is no number gives 0.
int32_t number(const std::string& s) { return int32_t(std::strtol(s.c_str(), nullptr, 0)); }

// "0xC0-0xDF" gives 192 to 223; a single number gives a range of just that value.
value_range range_of(const std::string& s) {
    const size_t dash = s.find('-');
    if (dash == std::string::npos) return {number(s), number(s)};
    return {number(s.substr(0, dash)), number(s.substr(dash + 1))};
}

// An unknown key must not turn into "any container", or a misspelt condition would widen its rule.
int32_t system_of(const names_table& t, std::string_view key) {
    for (const named_value& c : t.containers)
        if (!c.more.empty() && c.more[0] == key) return c.value;
    return NO_SYSTEM;
}

// Needs the table's containers to be complete, as system conditions are resolved to numbers here.
codec_rule rule_of(const names_table& t, const std::vector<std::string>& f) {
    codec_rule r;
    r.codec = f[1];
    for (size_t i = 2; i < f.size(); ++i) {
        const size_t eq = f[i].find('=');
        // A field without "=" becomes a key with an empty value; the explicit test matters because
        // npos + 1 wraps to 0.
        const std::string key = f[i].substr(0, eq), value = eq == std::string::npos ? "" : f[i].substr(eq + 1);
        if (key == "system") {
            // Each pass takes one key up to a comma or the end: "a,b" adds two entries. The <=
            // lets an empty value add one as well, so the condition is not lost.
            for (size_t at = 0; at <= value.size();) {
                const size_t comma = std::min(value.find(',', at), value.size());
                r.systems.push_back(system_of(t, std::string_view(value).substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (key == "stream_type") {
            r.stream_type = range_of(value);
        } else if (key == "stream_id") {
            r.stream_id = range_of(value);
        } else if (key == "substream") {
            r.substream = range_of(value);
        } else if (key == "kind") {
            r.kind = value;
        } else if (key == "descriptor") {
            r.descriptor = number(value);
        } else if (key == "registration") {
            r.registration = value;
            // Identifiers are compared as exactly four bytes, so a three-letter one gets a
            // trailing space and a longer one is cut.
            r.registration.resize(4, ' ');
        } else if (key == "program_registration") {
            r.program_registration = value;
            r.program_registration.resize(4, ' ');
        } else if (key == "layer") {
            r.layer = number(value);
        } else if (key == "video") {
            r.video = value;
        } else {
            // Ignoring the condition would make the rule match too much, so the whole rule is
            // switched off instead.
            r.understood = false;
        }
    }
    return r;
}

names_table read_table(const char* text) {
    names_table t;
    std::vector<std::vector<std::string>> rule_rows;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // The min covers a last line without a newline, where end + 1 would pass the end of the
        // text.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = fields_of(line);
        // Guards the reads of f[1] and f[2] below; shorter rows are dropped without a message.
        if (f.size() < 3) continue;
        const std::string& what = f[0];
        // Built before the row's kind is known. For rows whose second field is not a number the
        // value is 0 and goes unused.
        named_value v{number(f[1]), f[2], std::vector<std::string>(f.begin() + 3, f.end())};
        if (what == "container") {
            // Container rows carry the key before the display name; here the name moves into
            // `name` and the key into more[0], where system_of looks for it.
            v.name = f.size() > 3 ? f[3] : "";
            v.more = {f[2]};
            t.containers.push_back(v);
        } else if (what == "kind") {
            t.kinds.push_back(v);
        } else if (what == "descriptor") {
            t.descriptors.push_back(v);
        } else if (what == "stream_type") {
            t.stream_types.push_back({v});
        } else if (what == "codec") {
            t.codecs.push_back(f);
        } else if (what == "language" && f.size() >= 5) {
            // language_name reads f[4], so a shorter row must not get in.
            t.languages.push_back(f);
        } else if (what == "rule") {
            rule_rows.push_back(f);
        }
    }
    // Conditions name containers, which may come anywhere in the file.
    constexpr std::string_view SYSTEM_IS = "system=";
    // A fourth field limits the name to one container. If it is anything but a system condition,
    // the row is given NO_SYSTEM and so is not taken as valid for all.
    for (stream_type_name_row& n : t.stream_types)
        if (!n.row.more.empty())
            n.system = n.row.more[0].rfind(SYSTEM_IS, 0) == 0
                           ? system_of(t, std::string_view(n.row.more[0]).substr(SYSTEM_IS.size()))
                           : NO_SYSTEM;
    for (const auto& f : rule_rows) t.rules.push_back(rule_of(t, f));
    return t;
}

const names_table& table() {
    // Built on the first call, once even with several threads, and const from then on, which keeps
    // pointers into its strings and vectors valid.
    static const names_table t = read_table(names_table_text);
    return t;
}

// Whether the descriptor loop holds one with this tag, or, for a
// registration, this format identifier.
bool has_descriptor(const stream_info_struct& s, int32_t tag, const std::string& registration) {
    // Each descriptor is a tag byte, a size byte and that many bytes of payload; the loop needs
    // both header bytes to be within the length.
    for (int32_t at = 0; s.descriptors && at + 2 <= s.descriptor_length;) {
        const uint8_t* d = s.descriptors + at;
        const int32_t size = d[1];
        // A descriptor that claims more than is left ends the search, so its payload is not read
        // past the loop.
        if (at + 2 + size > s.descriptor_length) break;
        // The size test comes first, so that a registration shorter than four bytes is not
        // compared.
        if (d[0] == tag && (registration.empty() || (size >= 4 && !std::memcmp(d + 2, registration.data(), 4))))
            return true;
        at += 2 + size;
    }
    return false;
}

// Whether rule r holds for s; without a context (seen null), its layer and
// video conditions are not asked, and a program registration is not there.
bool matches(const codec_rule& r, const stream_info_struct& s, int32_t system, const stream_context* seen) {
    if (!r.understood) return false;
    if (!r.systems.empty()) {
        bool found = false;
        for (int32_t one : r.systems) found = found || one == system;
        if (!found) return false;
    }
    if (!r.stream_type.holds(s.stream_type) || !r.stream_id.holds(s.stream_id) || !r.substream.holds(s.substream_id))
        return false;
    if (!r.kind.empty() && r.kind != kind_name(s.stream_kind)) return false;
    if (seen && r.layer >= 0 && r.layer != seen->layer) return false;
    // The null test must stand before the comparison, as a std::string cannot be compared with a
    // null pointer.
    if (seen && !r.video.empty() && (!seen->video || r.video != seen->video)) return false;
    if (r.descriptor >= 0 && !has_descriptor(s, r.descriptor, "")) return false;
    constexpr int32_t REGISTRATION = 0x05;
    if (!r.registration.empty() && !has_descriptor(s, REGISTRATION, r.registration)) return false;
    if (!r.program_registration.empty() &&
        (!seen || std::memcmp(seen->program_registration, r.program_registration.data(), 4) != 0))
        return false;
    return true;
}

const named_value* find(const std::vector<named_value>& rows, int32_t value) {
    for (const named_value& v : rows)
        if (v.value == value) return &v;
    return nullptr;
}

}  // namespace

// Stops at the first match, so a narrow rule has to stand above a general one to take effect.
const char* codec_name(const stream_info_struct& s, int32_t system, const stream_context& seen) {
    for (const codec_rule& r : table().rules)
        if (matches(r, s, system, &seen)) return r.codec.c_str();
    return nullptr;
}

// Finds the first rule that holds when layer and video are left open, and tells whether that rule
// asks for either. A general rule above a layer rule thus gives false: the name is settled without
// a frame.
bool first_frame_tells(const stream_info_struct& s, int32_t system) {
    for (const codec_rule& r : table().rules)
        if (matches(r, s, system, nullptr)) return r.layer >= 0 || !r.video.empty();
    return false;
}

// Tries the codec's own extension first, where "-" stands for none, then that of the stream's
// kind, then that of the "other" kind, and "bin" last.
const char* stream_extension(const stream_info_struct& s, int32_t system, const stream_context& seen) {
    if (const char* codec = codec_name(s, system, seen))
        for (const auto& f : table().codecs)
            if (f[1] == codec && f.size() > 2 && f[2] != "-") return f[2].c_str();
    const named_value* kind = find(table().kinds, s.stream_kind);
    if (!kind) kind = find(table().kinds, STREAM_KIND_OTHER);
    return kind && kind->more.size() > 1 ? kind->more[1].c_str() : "bin";
}

const char* kind_name(int32_t kind) {
    const named_value* v = find(table().kinds, kind);
    return v ? v->name.c_str() : "unknown";
}

// A kind without a row borrows the tag of the "other" kind, so the result is not null.
const char* kind_file_tag(int32_t kind) {
    const named_value* v = find(table().kinds, kind);
    if (!v) v = find(table().kinds, STREAM_KIND_OTHER);
    return v && !v->more.empty() ? v->more[0].c_str() : "other";
}

const char* container_name(int32_t system) {
    const named_value* v = find(table().containers, system);
    return v ? v->name.c_str() : "unknown";
}

// The first row that fits wins: a name meant for one container must stand above the general name
// of the same type.
const char* stream_type_name(int32_t type, int32_t system) {
    for (const stream_type_name_row& n : table().stream_types)
        if (n.row.value == type && (n.system == ANY_SYSTEM || n.system == system)) return n.row.name.c_str();
    return "other";
}

const char* descriptor_name(int32_t tag) {
    const named_value* v = find(table().descriptors, tag);
    return v ? v->name.c_str() : nullptr;
}

// Accepts a code from any of three columns; "-" marks an empty one and is kept from matching in
// the two that are tested for it.
const char* language_name(const char* code) {
    if (!code || !*code) return nullptr;
    for (const auto& f : table().languages)
        if (f[2] == code || (f[1] != "-" && f[1] == code) || (f[3] != "-" && f[3] == code)) return f[4].c_str();
    return nullptr;
}

// The length test also keeps "-", the mark of a row without a two-letter code, from being looked
// up.
const char* language_code3(const char* two_letters) {
    if (!two_letters || std::strlen(two_letters) != 2) return nullptr;
    for (const auto& f : table().languages)
        if (f[1] == two_letters) return f[2].c_str();
    return nullptr;
}

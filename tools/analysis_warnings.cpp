/*
 * Turns the text of warning lines into structured records and counts them. parse_warning() tries
 * the known forms in turn: whole lines without a subject first, then it strips the subject and
 * looks for cap lines, PMT versions and single events. A line that fits none keeps the kind other.
 * warning_counts::add() files each result under its kind and subject, and count() prefers a total
 * stated by a cap line to the number of lines seen.
 */
#include "analysis_warnings.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kinds' names as the cap lines spell them, singular then plural.
struct kind_name {
    warning_kind kind;
    const char* singular;
    const char* plural;
};
const kind_name KIND_NAMES[] = {
    {warning_kind::continuity_gap, "continuity gap", "continuity gaps"},
    {warning_kind::sync_lost, "sync loss", "sync losses"},
    {warning_kind::packet_cut, "packet cut", "packets cut"},
    {warning_kind::pes_cut, "PES packet cut", "PES packets cut"},
    {warning_kind::not_in_catalogue, "stream not in the catalogue", "streams not in the catalogue"},
    {warning_kind::pmt_version, "PMT version", "PMT versions"},
    {warning_kind::pat_version, "PAT version", "PAT versions"},
};

// The kind a cap line names, by the longest name it begins with.
warning_kind kind_named(const char* text) {
    // Only a longer match replaces the one found, so the table's order does not matter:
    // "continuity gaps" matches the singular with 14 characters, then the plural with 15.
    warning_kind found = warning_kind::other;
    size_t longest = 0;
    for (const kind_name& k : KIND_NAMES) {
        for (const char* n : {k.singular, k.plural}) {
            size_t len = std::strlen(n);
            if (len > longest && !std::strncmp(text, n, len)) {
                found = k.kind;
                longest = len;
            }
        }
    }
    return found;
}

// Reads the subject before ": " at *text and moves past it; false when the
// line has none of the known subjects.
bool read_subject(const char** text, warning_subject* s) {
    // sscanf does not count %n in its result, and stores it only once the colon before it has
    // matched. A used of zero thus means that the subject did not end there. For "PID 0x0100: " a
    // is 256 and used is 12.
    unsigned a = 0, b = 0;
    int used = 0;
    if (std::sscanf(*text, "PID 0x%x: %n", &a, &used) == 1 && used) {
        s->of = warning_subject::type::pid;
    } else if (std::sscanf(*text, "Stream 0x%x/0x%x: %n", &a, &b, &used) == 2 && used) {
        s->of = warning_subject::type::stream;
        s->substream = int32_t(b);
    } else if (std::sscanf(*text, "Stream 0x%x: %n", &a, &used) == 1 && used) {
        s->of = warning_subject::type::stream;
    } else if (std::sscanf(*text, "Program %u: %n", &a, &used) == 1 && used) {
        s->of = warning_subject::type::program;
    } else {
        // Neither *text nor *s has changed here, so the caller can go on matching from the line's
        // start.
        return false;
    }
    s->id = int32_t(a);
    *text += used;
    return true;
}

// "PID 0x0100 type 0x1B, PID 0x0101 type 0x0F", "program 1 PID 0x1000, ..."
// or "no streams" / "no programs".
void read_items(const char* text, bool pat, std::vector<psi_item>* items) {
    while (*text) {
        unsigned a = 0, b = 0;
        int used = 0;
        int got = pat ? std::sscanf(text, "program %u PID 0x%x%n", &a, &b, &used)
                      : std::sscanf(text, "PID 0x%x type 0x%x%n", &a, &b, &used);
        // "no streams" and "no programs" stop here at once and leave the list empty; items read
        // before a mismatch are kept.
        if (got != 2) return;
        items->push_back({int32_t(a), int32_t(b)});
        text += used;
        if (std::strncmp(text, ", ", 2)) return;
        text += 2;
    }
}

bool read_position(const char* text, const char* format, int64_t* position) {
    long long p = -1;
    // On a mismatch *position keeps its value, which lets parse_warning() try one format after
    // another on the same field.
    if (std::sscanf(text, format, &p) != 1) return false;
    *position = p;
    return true;
}

}  // namespace

parsed_warning parse_warning(const char* line) {
    parsed_warning w;
    const char* text = line;
    long long a = 0, b = 0;
    int version = 0, used = 0;
    if (std::sscanf(text, "Sync lost at byte %lld, found again at byte %lld", &a, &b) == 2) {
        w.kind = warning_kind::sync_lost;
        w.position = a;
        w.position2 = b;
        return w;
    }
    if (std::sscanf(text, "PAT version %d at byte %lld: %n", &version, &a, &used) == 2 && used) {
        w.kind = warning_kind::pat_version;
        w.version = version;
        w.position = a;
        read_items(text + used, true, &w.items);
        return w;
    }
    // The caps of lost sync name their kind first: "Sync lost: 12 losses in all".
    const bool sync = !std::strncmp(text, "Sync lost: ", 11);
    // For a lost sync cap the 11 characters of the prefix are skipped and the subject stays none.
    const bool has_subject = sync ? (text += 11, true) : read_subject(&text, &w.subject);
    // The cap lines: "further <kinds> not shown", "<n> <kinds> in all".
    if (!std::strncmp(text, "further ", 8)) {
        const char* tail = std::strstr(text, " not shown");
        // The phrase must end the line, 10 characters after its start. An unknown kind leaves
        // not_shown false.
        if (tail && !tail[10]) {
            w.kind = sync ? warning_kind::sync_lost : kind_named(text + 8);
            w.not_shown = w.kind != warning_kind::other;
            return w;
        }
    }
    // "57 continuity gaps in all" gives a total of 57. For sync the kind is set directly, as
    // "losses" alone is not a name in the table.
    if (std::sscanf(text, "%lld %n", &a, &used) == 1 && used) {
        const char* tail = std::strstr(text, " in all");
        if (tail && !tail[7]) {
            w.kind = sync ? warning_kind::sync_lost : kind_named(text + used);
            if (w.kind != warning_kind::other) w.total = a;
            return w;
        }
    }
    if (sync) return w;
    if (w.subject.of == warning_subject::type::program &&
        std::sscanf(text, "PMT version %d at byte %lld: %n", &version, &a, &used) == 2 && used) {
        w.kind = warning_kind::pmt_version;
        w.version = version;
        w.position = a;
        read_items(text + used, false, &w.items);
        return w;
    }
    if (!has_subject) return w;
    // Each format is matched from the start of the text, so "PES packet cut" cannot be taken for
    // "packet cut".
    if (read_position(text, "continuity gap at byte %lld", &w.position))
        w.kind = warning_kind::continuity_gap;
    else if (read_position(text, "packet cut by the end of the source at byte %lld", &w.position))
        w.kind = warning_kind::packet_cut;
    else if (read_position(text, "PES packet cut by the end of the source at byte %lld", &w.position))
        w.kind = warning_kind::pes_cut;
    else if (read_position(text, "stream not in the catalogue at byte %lld", &w.position))
        w.kind = warning_kind::not_in_catalogue;
    return w;
}

void warning_counts::add(const parsed_warning& w) {
    // A "further ... not shown" line reports no event of its own, so counting it would add one too
    // many.
    if (w.kind == warning_kind::other || w.not_shown) return;
    tally& t = tallies_[{w.kind, w.subject}];
    // The total replaces the line count instead of adding to it: 3 gap lines and a total of 57
    // count as 57, in whichever order they arrive.
    if (w.total >= 0)
        t.total = w.total;
    else
        ++t.lines;
}

int64_t warning_counts::count(warning_kind kind, const warning_subject& subject) const {
    auto it = tallies_.find({kind, subject});
    if (it == tallies_.end()) return 0;
    return it->second.total >= 0 ? it->second.total : it->second.lines;
}

int64_t warning_counts::count(warning_kind kind) const {
    int64_t n = 0;
    // The choice between total and lines is made per subject: a total of 57 for one PID and 2
    // lines for another give 59.
    for (const auto& [key, t] : tallies_)
        if (key.first == kind) n += t.total >= 0 ? t.total : t.lines;
    return n;
}

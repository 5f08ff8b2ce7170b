/*
 * Condenses the library's warning lines into one entry per kind and subject, printed as text or as
 * a JSON array. Lines arrive through take, which hands them to add for parsing; add updates the
 * counts and the first positions together, under the same kind and subject. The printers walk the
 * positions and look up each count, so an entry must exist in both.
 */
#include "warning_summary.h"

#include <cinttypes>
#include <string>

#include "cli_common.h"

namespace {

struct kind_text {
    warning_kind kind;
    const char* key;       // in --json
    const char* singular;  // in the text
    const char* plural;
};
const kind_text KINDS[] = {
    {warning_kind::continuity_gap, "continuity_gap", "continuity gap", "continuity gaps"},
    {warning_kind::sync_lost, "sync_lost", "loss of sync", "losses of sync"},
    {warning_kind::packet_cut, "packet_cut", "packet cut by the end of the source", "packets cut by the end of the source"},
    {warning_kind::pes_cut, "pes_cut", "PES packet cut by the end of the source", "PES packets cut by the end of the source"},
    {warning_kind::not_in_catalogue, "not_in_catalogue", "stream not in the catalogue", "streams not in the catalogue"},
    {warning_kind::pmt_version, "pmt_version", "new PMT version", "new PMT versions"},
    {warning_kind::pat_version, "pat_version", "new PAT version", "new PAT versions"},
};

// Null for a kind without a row in KINDS. add drops such warnings, which is why the printers can
// dereference the result unchecked.
const kind_text* text_of(warning_kind kind) {
    for (const kind_text& k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

// "PID 0x0100", "Stream 0xBD/0x80", "Program 1", or empty.
std::string subject_text(const warning_subject& s) {
    // Starts empty, so a warning about no particular subject yields an empty string, which the
    // printers test for.
    char b[32] = "";
    switch (s.of) {
        case warning_subject::type::pid: std::snprintf(b, sizeof b, "PID 0x%04X", unsigned(s.id)); break;
        case warning_subject::type::stream:
            // A negative substream means there is none, and only the stream's own id is shown.
            if (s.substream >= 0)
                std::snprintf(b, sizeof b, "Stream 0x%02X/0x%02X", unsigned(s.id), unsigned(s.substream));
            else
                std::snprintf(b, sizeof b, "Stream 0x%02X", unsigned(s.id));
            break;
        case warning_subject::type::program: std::snprintf(b, sizeof b, "Program %d", int(s.id)); break;
        case warning_subject::type::none: break;
    }
    return b;
}

}  // namespace

// context must be the warning_summary itself, passed as an untyped pointer.
void warning_summary::take(void* context, const char* line) { static_cast<warning_summary*>(context)->add(line); }

void warning_summary::add(const char* line) {
    const parsed_warning w = parse_warning(line);
    if (!text_of(w.kind)) return;
    counts_.add(w);
    auto [at, made] = first_.emplace(key{w.kind, w.subject}, w.position);
    // emplace leaves an existing entry alone, so the earliest position stays. Only an unknown one
    // (negative) is filled in later: positions -1, 500, 900 end as 500.
    if (!made && at->second < 0) at->second = w.position;
}

void warning_summary::print_text(FILE* out) const {
    // The map sorts by kind before subject, so lines of one kind stand together, whatever order
    // the warnings came in.
    for (const auto& [k, first] : first_) {
        const kind_text& t = *text_of(k.first);
        const int64_t n = counts_.count(k.first, k.second);
        const std::string subject = subject_text(k.second);
        std::fprintf(out, "%s%s%s %s", subject.c_str(), subject.empty() ? "" : ": ", grouped(n).c_str(),
                     n == 1 ? t.singular : t.plural);
        // An unknown position is left out here, whereas the JSON prints the negative number.
        if (first >= 0) std::fprintf(out, ", %s byte %s", n == 1 ? "at" : "first at", grouped(first).c_str());
        std::fputc('\n', out);
    }
}

void warning_summary::print_json(FILE* out) const {
    std::fputc('[', out);
    bool any = false;
    for (const auto& [k, first] : first_) {
        const std::string subject = subject_text(k.second);
        // The comma goes before every element but the first; with no entries the output is just
        // [].
        std::fprintf(out, "%s\n  {\"subject\": ", any ? "," : "");
        // Subjects consist of fixed words and numbers, so they need no JSON escaping.
        if (subject.empty())
            std::fputs("null", out);
        else
            std::fprintf(out, "\"%s\"", subject.c_str());
        std::fprintf(out, ", \"kind\": \"%s\", \"count\": %" PRId64 ", \"first_position\": %" PRId64 "}",
                     text_of(k.first)->key, counts_.count(k.first, k.second), first);
        any = true;
    }
    std::fputc(']', out);
}

// The library's warnings read back: what a line says about the source (a
// continuity gap, sync lost, a cut packet, a PSI version), so that analyze can
// count them per stream and place them in the file without reading a single
// transport packet itself.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

enum class warning_kind {
    other,             // a line of a form not known here: kept, not counted
    continuity_gap,    // "PID 0x%04X: continuity gap at byte %lld"
    sync_lost,         // "Sync lost at byte %lld, found again at byte %lld"
    packet_cut,        // "PID 0x%04X: packet cut by the end of the source at byte %lld"
    pes_cut,           // "...: PES packet cut by the end of the source at byte %lld"
    not_in_catalogue,  // "...: stream not in the catalogue at byte %lld"
    pmt_version,       // "Program %d: PMT version %d at byte %lld: %s"
    pat_version,       // "PAT version %d at byte %lld: %s"
};

// What a line is about: the text before its ": ".
struct warning_subject {
    enum class type { none, pid, stream, program } of = type::none;
    int32_t id = -1;         // PID, stream_id or program
    int32_t substream = -1;  // "Stream 0xBD/0x%02X"
    bool operator<(const warning_subject& o) const {
        return std::tie(of, id, substream) < std::tie(o.of, o.id, o.substream);
    }
};

// One entry of a PSI version's list: a PMT's stream (pid, stream_type) or a
// PAT's program (program_number in first, PMT PID in second).
struct psi_item {
    int32_t first = 0;
    int32_t second = 0;
};

struct parsed_warning {
    warning_kind kind = warning_kind::other;
    warning_subject subject;
    int64_t position = -1;   // the byte the line names, -1 when none
    int64_t position2 = -1;  // sync found again
    int32_t version = -1;    // PMT and PAT versions
    std::vector<psi_item> items;
    // The library's caps: "...: further <kind>s not shown" (not_shown) and
    // "...: %lld <kind>s in all" (total >= 0), both naming the kind in kind.
    bool not_shown = false;
    int64_t total = -1;
};

// Reads one line of the library's warning sink.
parsed_warning parse_warning(const char* line);

// Counts per subject and kind as a host must: the "in all" total when the
// library gave one, else the number of lines.
class warning_counts {
  public:
    void add(const parsed_warning& w);
    int64_t count(warning_kind kind, const warning_subject& subject) const;
    // Sum over every subject of that kind.
    int64_t count(warning_kind kind) const;

  private:
    struct tally {
        int64_t lines = 0;
        int64_t total = -1;
    };
    std::map<std::pair<warning_kind, warning_subject>, tally> tallies_;
};

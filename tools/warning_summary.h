// The library's warnings about a source, summed up for the demux and stream
// subcommands: one line per subject and kind ("PID 0x0100: 4 continuity gaps,
// first at byte 187,812") and the same counts in --json.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "analysis_warnings.h"

class warning_summary {
  public:
    // The cli_host warning callback (context: the summary).
    static void take(void* context, const char* line);
    void add(const char* line);
    bool empty() const { return first_.empty(); }
    // The lines, after the command's table.
    void print_text(FILE* out) const;
    // A JSON array: [{"subject", "kind", "count", "first_position"}, ...].
    void print_json(FILE* out) const;

  private:
    using key = std::pair<warning_kind, warning_subject>;
    warning_counts counts_;
    std::map<key, int64_t> first_;  // the position of each kind's first line, -1 none
};

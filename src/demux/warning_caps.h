// What every kind of demux warning shares: which parsers warn, and how many
// lines of one kind a source may cost before the rest are only counted.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/parser.h"

inline constexpr int32_t WARNING_LINES_PER_KIND = 8;

// The parsers a host demultiplexes with (its own, and stream mode's) warn;
// the library's private readers (the list measurement, the probe) do not.
inline bool parser_warns(const mpgdmux_instance* inst, const mpgdmux_parser* p) {
    if (inst->streaming_mode) return p == &inst->sm.parser;
    return p->slot_index >= 0 && p->slot_index < MAX_PARSERS && inst->parsers[p->slot_index] == p;
}

// Lines of one kind: WARNING_LINES_PER_KIND of them, then one that says no
// more are shown, then none (the count of them all is given at the end).
enum class line_cap { write, last_said, silent };

template <typename Count>
line_cap count_line(Count& lines) {
    lines += 1;
    if (lines <= WARNING_LINES_PER_KIND) return line_cap::write;
    return lines == WARNING_LINES_PER_KIND + 1 ? line_cap::last_said : line_cap::silent;
}

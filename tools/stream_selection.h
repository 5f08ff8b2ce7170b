// The stream that `mpgdmux stream` was asked for, and its check against what
// the probe found in the first bytes, made before any file is created.
#pragma once
#include <cstdint>
#include <string>

#include "stream_discovery.h"

struct stream_selection {
    int32_t type = -1;  // --type, or -1 to detect
    int32_t pid = 0;
    int32_t stream_id = 0;
    int32_t substream_id = 0;
    bool have_pid = false;
    bool have_stream_id = false;
    bool have_substream_id = false;

    bool any() const { return have_pid || have_stream_id; }
    // "PID 256 (0x0100)" or "stream_id 0xe0" (with its substream_id).
    std::string describe() const;
};

// "an elementary stream", "a transport stream", ...
const char* container_phrase(int32_t system_stream_type);

// True when the probe's catalogue can be trusted for this run: it recognised
// streams, and --type, when given, names the container it found.
bool probe_applies(const window_probe& probe, const stream_selection& selection);

// Checks a selection against the probe's catalogue (when it applies), the
// container the input needs in stream mode, and that something was
// recognised at all when no --type says what the input is. Reports and
// returns false when the run cannot give what was asked.
bool check_input(const stream_selection& selection, const window_probe& probe, const stream_window& window);

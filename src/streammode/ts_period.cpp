#include "streammode/ts_period.h"

#include "core/ts_sync.h"

namespace {

// Sync byte candidates are looked for in the first bytes only, so that a
// stream without a confirmed period is not held back for long: it is then read
// as 188-byte packets, as it always was.
constexpr int32_t LEARN_BYTES = 1024;

}  // namespace

bool learn_ts_period(mpgdmux_instance* inst, const uint8_t* bytes, int32_t n, bool draining) {
    int32_t period = 0;
    int32_t c = 0;
    for (; c < n && c < LEARN_BYTES && period == 0; ++c) {
        if (bytes[c] != TS_SYNC_BYTE) continue;
        period = ts_confirmed_period(ts_bytes_in_memory{bytes + c, n - c, draining});
        if (period == TS_BYTE_NOT_HELD) return false;
    }
    if (period == 0 && c < LEARN_BYTES && !draining) return false;
    inst->ts_extra_bytes = period == TS_PACKET_BYTES + TS_TIME_CODE_BYTES ? TS_TIME_CODE_BYTES : 0;
    inst->sm.ts_period_known = 1;
    return true;
}

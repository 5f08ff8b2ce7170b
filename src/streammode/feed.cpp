#include "streammode/feed.h"

#include <cstddef>

#include "demux/run_routine.h"
#include "streammode/ts_period.h"

namespace {

// Distance of a window pointer from cur; one behind cur counts as at cur.
ptrdiff_t ahead_of_cur(const mpgdmux_parser* p, const uint8_t* at) {
    if (!p->cur || !at || at < p->cur) return 0;
    return at - p->cur;
}

// The input's bytes, not copied: first as many as were announced, else what
// the input says it holds.
uint8_t* peek_input(bufstream* in, int32_t announced, int32_t* n) {
    uint8_t* bytes = announced > 0 ? in->peek_bytes(in, announced) : nullptr;
    if (bytes) {
        *n = announced;
        return bytes;
    }
    int32_t held = in->avail_bytes(in);
    if (held <= 0) return nullptr;
    // Never more than announced: bytes the host has not announced are not ours yet.
    if (announced > 0 && held > announced) held = announced;
    bytes = in->peek_bytes(in, held);
    if (!bytes) return nullptr;
    *n = held;
    return bytes;
}

void consume(mpgdmux_instance* inst, int64_t used) {
    stream_mode_state& sm = inst->sm;
    if (used <= 0) return;
    bufstream* in = sm.settings.input;
    in->consume_bytes(in, int32_t(used));
    sm.available -= int32_t(used);
}

}  // namespace

int32_t feed(mpgdmux_instance* inst, bool draining) {
    stream_mode_state& sm = inst->sm;
    mpgdmux_parser* p = &sm.parser;
    bufstream* in = sm.settings.input;
    const int32_t need = draining ? 1 : sm.min_bytes;
    // The bytes held back at the end are not the routine's.
    auto usable = [&sm] { return sm.available - sm.held_back; };
    p->end_of_data = 0;
    if (usable() < need) return 0;
    for (;;) {
        if (p->end_of_data || p->error) return 0;
        int32_t n = 0;
        uint8_t* bytes = peek_input(in, usable(), &n);
        if (!bytes) return 1;

        // The window moves to the input's buffer; the packet ends keep their
        // distance from the next unread byte.
        if (bytes != p->cur) {
            ptrdiff_t to_pes_end = ahead_of_cur(p, p->pes_end);
            ptrdiff_t to_packet_end = ahead_of_cur(p, p->packet_end);
            p->cur = bytes;
            p->pes_end = bytes + to_pes_end;
            p->packet_end = bytes + to_packet_end;
        } else {
            // Usually the input's next byte is where cur stands: the ends keep
            // their place, and one behind cur (or none) comes to cur.
            if (!p->pes_end || p->pes_end < bytes) p->pes_end = bytes;
            if (!p->packet_end || p->packet_end < bytes) p->packet_end = bytes;
        }
        p->window_end = bytes + n;
        p->pts = -1;
        const int64_t start = p->position;

        // The rest of a packet that a skip could not pass before is passed
        // first, as a skip over a whole window would have.
        if (sm.skip_left > 0) {
            int32_t pass = sm.skip_left < n ? sm.skip_left : n;
            p->cur += pass;
            p->position += pass;
            sm.skip_left -= pass;
            consume(inst, pass);
            if (sm.skip_left > 0 || usable() < need) return 0;
            continue;
        }

        if (!sm.ts_period_known && inst->demux_routine == demux_transport_stream &&
            !learn_ts_period(inst, p->cur, int32_t(p->window_end - p->cur), draining))
            return 0;

        int32_t r = run_demux_routine(inst, p, nullptr);
        const int64_t used = p->position - start;
        consume(inst, used);
        if (r == 1 || p->error) return 1;
        // A routine that used no byte can do nothing more with these bytes.
        if (used == 0) return 0;
        if (usable() < need) return 0;
    }
}

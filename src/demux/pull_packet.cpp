// The aux_message slot of pull-delivery outputs: runs the routine until it
// hands out a record.
#include <cstring>

#include "demux/delivery.h"
#include "demux/run_routine.h"
#include "input/segment_list.h"

extern "C" int32_t pull_packet(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (!bs || !bs->owner) return -1;
    auto* p = static_cast<mpgdmux_parser*>(bs->owner);
    mpgdmux_instance* inst = p->instance;
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info)) || !record) return -1;
    auto* out = static_cast<packet_info*>(record);
    auto end_record = [&]() {
        std::memset(out, 0, sizeof *out);
        out->end_of_stream = 1;
        return 0;
    };
    if (p->end_of_data) return end_record();
    if (p->handed_out != 0) {
        advance(p, p->handed_out);
        p->handed_out = 0;
    }
    if (!inst || !inst->demux_routine) return -1;
    // A sleeping parser holds no file: wake it rather than read through a closed handle.
    if (p->sleeping && wake_parser(inst, p) != 0) return -1;
    // Run the routine until it writes a record: passing over a packet of an
    // output-less stream, or navigation data handed to callbacks only, makes
    // no record, and the consumer must not get a stale one.
    for (;;) {
        p->record_ready = 0;
        int64_t before = p->position;
        int32_t r = run_demux_routine(inst, p, out);
        if (r == 0 && p->record_ready) return 0;
        if (r != 0) {
            if (p->end_of_data) return end_record();
            return -1;
        }
        if (p->position == before && p->remaining == 0) return -1;  // no progress: give up rather than spin
    }
}

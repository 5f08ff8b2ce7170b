#include "probe/ts_psi.h"

#include "core/resources.h"
#include "core/ts_sync.h"
#include "probe/catalogue.h"
#include "probe/stream_type_map.h"
#include "probe/ts_sections.h"

namespace {

constexpr uint32_t PAT_PID = 0;

// Reads the start of the first section of pid, skipping packets whose section
// is not section_number 0. For the network PID (program_number 0) a section
// without section syntax is taken as it is. Leaves the reader at the start of
// that packet; false when none is found within the probe window.
bool find_first_section(probe_context* ctx, uint32_t pid, bool network, uint32_t& first, uint32_t& last) {
    bool taken = false;
    int64_t section_packet = -1;
    while (pr_within(ctx, ctx->window)) {
        int32_t n = locate_packet(ctx, pid, locate_mode::section_start);
        if (n < 0) return false;
        section_packet = ctx->packet_start;
        // The section's first bytes go on in the PID's next packet when this
        // one ends among them: they are read as section bytes, not as the
        // bytes that follow in the source.
        section_reader r;
        section_reader_start(r, ctx, pid);
        r.in_packet = n;
        r.in_section = 8;
        section_u8(r);  // table_id
        const uint32_t length_bits = section_u16(r);
        if (network && (length_bits >> 15) == 0) {
            first = last = 0;
            taken = true;
        } else {
            section_bytes(r, nullptr, 3);
            first = section_u8(r);
            last = section_u8(r);
        }
        if (r.damaged || !pr_ok(ctx)) return false;
        if (taken || first == 0) {
            taken = true;
            break;
        }
        pr_skip_bytes(ctx, r.in_packet);
    }
    if (!taken) return false;
    return pr_seek(ctx, section_packet);
}

// Reads the PAT sections into program records. false when none was recorded.
bool read_pat(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    uint32_t first = 0, last = 0;
    if (!find_first_section(ctx, PAT_PID, false, first, last)) return false;
    section_reader r;
    section_reader_start(r, ctx, PAT_PID);
    for (uint32_t section = first; section <= last; ++section) {
        section_begin(r);
        section_u8(r);  // table_id
        int32_t length = int32_t(section_u16(r) & 0x0FFF);
        if (r.damaged) break;
        section_set_length(r, length);
        section_bytes(r, nullptr, 5);  // transport_stream_id, version, section numbers
        int32_t n = length - 9;
        while (n >= 4 && inst->file.info.num_programs < MAX_PROGRAMS) {
            uint32_t number = section_u16(r);
            uint32_t pid = section_u16(r) & 0x1FFF;
            if (r.damaged) break;
            program_record* p = append_program(inst);
            p->info.program_number = int32_t(number);
            p->info.pmt_pid = int32_t(pid);
            n -= 4;
        }
        section_finish(r);
        if (r.damaged) break;
    }
    return inst->file.info.num_programs > 0;
}

// A descriptor copy that cannot be allocated ends the open; the fallback scan
// must not turn it into a catalogue without the PMT's streams.
bool descriptor_allocation_failed(probe_context* ctx, int32_t n) {
    report_error(ctx->inst, "Unable to allocate %d bytes for a descriptor buffer", n);
    ctx->out_of_memory = true;
    return false;
}

// Replaces program p's descriptor copy by n bytes read from the section.
bool read_program_descriptors(section_reader& r, program_record& p, int32_t n) {
    mpgdmux_instance* inst = r.ctx->inst;
    host_free(inst, p.info.descriptors);
    p.info.descriptors = nullptr;
    p.info.descriptor_length = 0;
    if (n <= 0) return true;
    if (n > r.in_section) {
        r.damaged = true;
        return true;
    }
    auto* copy = static_cast<uint8_t*>(host_alloc(inst, uint32_t(n)));
    if (!copy) return descriptor_allocation_failed(r.ctx, n);
    section_bytes(r, copy, n);
    p.info.descriptors = copy;
    p.info.descriptor_length = n;
    return true;
}

// One PMT (or network) section into program p. false on an allocation failure.
bool read_program_section(section_reader& r, program_record& p, int32_t& total) {
    mpgdmux_instance* inst = r.ctx->inst;
    bool network = p.info.program_number == 0;
    section_begin(r);
    section_u8(r);  // table_id
    uint32_t bits = section_u16(r);
    if (r.damaged) return true;
    p.info.section_syntax_indicator = uint8_t((bits >> 15) & 1);
    if (network) p.info.private_indicator = uint8_t((bits >> 14) & 1);
    int32_t length = int32_t(bits & 0x0FFF);
    section_set_length(r, length);

    if (network) {
        int32_t body = length - 4;
        if (p.info.section_syntax_indicator) {
            section_bytes(r, nullptr, 5);
            body = length - 9;
        }
        if (!read_program_descriptors(r, p, body)) return false;
        section_finish(r);
        return true;
    }

    section_bytes(r, nullptr, 5);
    p.info.pcr_pid = int32_t(section_u16(r) & 0x1FFF);
    int32_t info_length = int32_t(section_u16(r) & 0x0FFF);
    int32_t loop = length - 13 - info_length;
    if (r.damaged) return true;
    if (!read_program_descriptors(r, p, info_length)) return false;

    while (loop >= 5 && !r.damaged && p.info.num_streams < MAX_STREAMS) {
        uint32_t type = section_u8(r);
        uint32_t pid = section_u16(r) & 0x1FFF;
        int32_t es_length = int32_t(section_u16(r) & 0x0FFF);
        loop -= 5;
        // An ES_info_length that runs past the stream loop means the table is damaged.
        if (r.damaged || es_length > loop) break;
        uint8_t* copy = nullptr;
        if (es_length > 0) {
            copy = static_cast<uint8_t*>(host_alloc(inst, uint32_t(es_length)));
            if (!copy) return descriptor_allocation_failed(r.ctx, es_length);
            if (!section_bytes(r, copy, es_length)) {
                host_free(inst, copy);
                break;
            }
        }
        loop -= es_length;
        stream_record* s = append_stream(inst, int32_t(&p - inst->programs));
        stream_info_struct& info = s->info;
        info.stream_type = int32_t(type);
        info.pid = int32_t(pid);
        info.descriptor_length = es_length;
        info.descriptors = copy;
        info.stream_kind =
            ts_stream_kind(int32_t(type), copy, es_length, p.info.descriptors, p.info.descriptor_length);
        ++total;
    }
    section_finish(r);
    return true;
}

bool pmt_pass(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    int32_t total = 0;
    for (int32_t i = 0; i < inst->file.info.num_programs; ++i) {
        if (!pr_ok(ctx)) break;
        program_record& p = inst->programs[i];
        if (!pr_seek(ctx, ctx->ts_start)) return false;
        uint32_t first = 0, last = 0;
        uint32_t pid = uint32_t(p.info.pmt_pid);
        bool network = p.info.program_number == 0;
        if (!find_first_section(ctx, pid, network, first, last)) {
            // Files cut or remuxed from DVB captures keep the PAT's network
            // entry but often not the NIT it names. The entry stays, without
            // descriptors, and the next program's PMT is looked for, from the
            // start of the stream again, whatever flag the search left.
            if (network && !pr_error(ctx) && pr_seek(ctx, ctx->ts_start)) continue;
            // A program without its PMT: its streams are unknown, and a
            // catalogue of the other programs would hide them. The scan that
            // follows lists every elementary PID it meets instead.
            return false;
        }
        section_reader r;
        section_reader_start(r, ctx, pid);
        for (uint32_t section = first; section <= last; ++section) {
            if (!read_program_section(r, p, total)) return false;
            if (r.damaged) break;
        }
    }
    if (total == 0) {
        report_error(inst, "No elementary streams found");
        return false;
    }
    inst->file.info.system_stream_type = SYSTEM_STREAM_TS;
    return true;
}

bool pat_pass(probe_context* ctx) {
    if (!read_pat(ctx)) return false;
    if (!pmt_pass(ctx)) return false;
    ts_pid_scan(ctx);
    return true;
}

// Where the packet whose sync byte begins the confirmed run at the cursor
// starts. With 192-byte packets the time code comes first, and its first byte
// may be 0x47 too: the shared search decides which byte is the sync byte, as
// the demux will. Discovery reads from that packet on, so that the bytes
// before a transport stream (junk, a damaged head) cannot pass for packets.
int64_t first_packet_start(probe_context* ctx, int32_t period) {
    const int64_t at = pr_cursor(ctx);
    const int32_t extra = period - TS_PACKET_BYTES;
    ts_sync_search s = ts_search_sync([ctx](int64_t k) { return pr_byte_ahead(ctx, k); }, extra, period);
    const int64_t sync = s.result == ts_sync_search::found ? at + s.at : at;
    return sync >= extra ? sync - extra : 0;
}

// The period at the cursor is confirmed and ts_start set; the cursor is left there.
bool take_period(probe_context* ctx, int32_t period) {
    mpgdmux_instance* inst = ctx->inst;
    const int64_t at = pr_cursor(ctx);
    inst->ts_extra_bytes = period - TS_PACKET_BYTES;
    inst->file.info.ts_packet_size = period;
    ctx->ts_start = first_packet_start(ctx, period);
    return pr_seek(ctx, at);
}

// The period of a run of BURIED_RUN_PACKETS sync bytes from the cursor, or 0.
constexpr int32_t BURIED_RUN_PACKETS = 8;

int32_t long_run_period(probe_context* ctx) {
    constexpr int32_t PERIODS[] = {TS_PACKET_BYTES, TS_PACKET_BYTES + TS_TIME_CODE_BYTES};
    for (int32_t period : PERIODS) {
        int32_t k = 1;
        while (k < BURIED_RUN_PACKETS && pr_byte_ahead(ctx, int64_t(k) * period) == TS_SYNC_BYTE) ++k;
        if (k == BURIED_RUN_PACKETS) return period;
    }
    return 0;
}

// A sync byte at this offset of the source.
bool sync_byte_at(probe_context* ctx, int64_t at) {
    return at >= 0 && pr_seek(ctx, at) && pr_ok(ctx) && pr_peek(ctx, 8) == TS_SYNC_BYTE;
}

// The bytes before the stream are not read as packets (junk in front would
// give packets of any PID). The packets right before the run where the period
// was confirmed whose sync bytes are in their place are the stream's, though:
// its first packets, ahead of a damaged one, and a broken sync byte between
// two intact ones is passed too. The demux begins with the earliest.
probe_result begin_data_at_first_packet(probe_context* ctx, int32_t period) {
    const int32_t extra = period - TS_PACKET_BYTES;
    int64_t sync = ctx->ts_start + extra;
    for (;;) {
        if (sync_byte_at(ctx, sync - period)) {
            sync -= period;
        } else if (sync_byte_at(ctx, sync - 2 * period) &&
                   (sync - 3 * period < 0 || sync_byte_at(ctx, sync - 3 * period))) {
            sync -= 2 * period;
        } else {
            break;
        }
    }
    if (pr_error(ctx)) return PROBE_FATAL;
    ctx->data_start = sync >= extra ? sync - extra : 0;
    return PROBE_MATCH;
}

}  // namespace

probe_result test_transport_stream(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    int64_t start = pr_cursor(ctx);
    const int32_t period = ts_confirmed_period([ctx](int64_t k) { return pr_byte_ahead(ctx, k); });
    if (!pr_seek(ctx, start)) return PROBE_FATAL;
    if (period <= 0) return PROBE_NO_MATCH;
    if (!take_period(ctx, period)) return PROBE_FATAL;
    if (pat_pass(ctx)) return begin_data_at_first_packet(ctx, period);
    if (ctx->out_of_memory) return PROBE_FATAL;
    // What the PAT route left is dropped, so that the scan builds program 0 alone.
    release_programs(inst);
    if (ts_fallback_scan(ctx) != 0) return PROBE_FATAL;
    return begin_data_at_first_packet(ctx, period);
}

probe_result test_buried_transport_stream(probe_context* ctx, bool& tried) {
    mpgdmux_instance* inst = ctx->inst;
    // Most candidates are a lone 0x47 in other data: looked at without a seek.
    const int32_t period = long_run_period(ctx);
    if (period <= 0) return PROBE_NO_MATCH;
    tried = true;
    if (!take_period(ctx, period)) return PROBE_FATAL;
    if (pat_pass(ctx)) return begin_data_at_first_packet(ctx, period);
    if (ctx->out_of_memory) return PROBE_FATAL;
    release_programs(inst);
    inst->file.info.system_stream_type = 0;
    inst->ts_extra_bytes = 0;
    inst->file.info.ts_packet_size = 0;
    return PROBE_NO_MATCH;
}

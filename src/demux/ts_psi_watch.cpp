/*
 * Packets of watched PIDs are put together into PAT and PMT sections, and each section's version
 * is compared with the last one read. start_psi_watch has to run first, as watch_packet does
 * nothing until started is set. From watch_packet the bytes go through take_section_bytes to
 * section_complete, which hands a whole section to read_pat or read_pmt. These two widen the watch
 * through pid_table: a PAT adds PMT PIDs, a PMT adds stream PIDs the catalogue lacks. One section
 * buffer in p->psi serves all the PIDs of a parser.
 */
#include "demux/ts_psi_watch.h"

#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/parser.h"
#include "core/ts_packet.h"
#include "demux/warning_caps.h"

namespace {

constexpr uint8_t TABLE_PAT = 0x00;
constexpr uint8_t TABLE_PMT = 0x02;
// Room for what a PMT section can list: 1021 bytes hold at most 204 streams.
constexpr int32_t LIST_CHARS = 204 * 24 + 1;

// The host's printf-style call takes variable arguments, where %lld needs exactly a long long;
// int64_t is a plain long on some platforms.
long long at(int64_t position) { return static_cast<long long>(position); }

watched_program* program_of(psi_watch& w, int32_t number) {
    for (int32_t i = 0; i < w.program_count; ++i)
        if (w.programs[i].number == number) return &w.programs[i];
    return nullptr;
}

// A known number returns its entry unchanged, so the first pmt_pid and catalogued flag stay. A new
// entry starts at version -1, which no 5-bit version equals, so its first PMT is always read. Null
// means the table is full, and callers then pass the program over.
watched_program* add_program(psi_watch& w, int32_t number, int32_t pmt_pid, bool catalogued) {
    if (watched_program* known = program_of(w, number)) return known;
    if (w.program_count == WATCHED_PROGRAMS) return nullptr;
    watched_program& prog = w.programs[w.program_count++];
    prog = watched_program{number, pmt_pid, -1, 0, catalogued};
    return &prog;
}

// Bits are added to those already set, so one PID can be watched for sections and as a new stream
// at once.
void watch_pid(mpgdmux_parser* p, int32_t pid, uint8_t bits) {
    route_entry& route = p->pid_table[pid & (PID_COUNT - 1)];
    if (route.selected == ROUTE_STREAM) return;  // delivered: not looked at
    route = watched_route(uint8_t(route.watch | bits));
}

bool catalogue_has_pid(const mpgdmux_instance* inst, int32_t pid) {
    for (int32_t i = 0; i < inst->file.info.num_programs && i < MAX_PROGRAMS; ++i) {
        const program_record& prog = inst->programs[i];
        for (int32_t k = 0; k < prog.info.num_streams && k < MAX_STREAMS; ++k)
            if (prog.streams[k].info.pid == pid) return true;
    }
    return false;
}

// b: a whole PAT section (n bytes, CRC included).
void read_pat(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* b, int32_t n) {
    psi_watch& w = p->psi;
    // The version is bits 1 to 5 of this byte, and bit 0 says the section is current: 0xC7 gives
    // 0x63 & 0x1f = 3, current.
    const int32_t version = (b[5] >> 1) & 0x1f;
    // The first PAT only sets the version to compare with; it is not reported.
    const bool changed = w.pat_version >= 0 && version != w.pat_version;
    w.pat_version = version;
    char list[LIST_CHARS];
    int32_t used = 0;
    list[0] = 0;
    // Entries of 4 bytes lie between the 8-byte header and the 4-byte CRC: with n = 16 only k = 8
    // passes.
    for (int32_t k = 8; k + 4 <= n - 4; k += 4) {
        const int32_t number = int32_t(be16(b + k));
        const int32_t pid = int32_t(be16(b + k + 2) & 0x1fff);
        if (number == 0) continue;  // the network PID
        // Done even when nothing is reported. A known program listed with another PMT PID gets
        // that PID watched too.
        if (add_program(w, number, pid, false)) watch_pid(p, pid, WATCH_PSI);
        // The longest entry, with its separator and final zero, is 27 characters, so 32 free ones
        // mean snprintf never cuts it and used stays the true length. Entries past the room are
        // left out of the text only.
        if (changed && used < LIST_CHARS - 32)
            used += std::snprintf(list + used, size_t(LIST_CHARS - used), "%sprogram %d PID 0x%04X", used ? ", " : "",
                                  int(number), unsigned(pid));
    }
    if (!changed) return;
    const line_cap cap = count_line(w.pat_versions);
    if (cap == line_cap::write)
        inst->wrn_printf_ex(inst->user, "PAT version %d at byte %lld: %s", int(version), at(w.position),
                            used ? list : "no programs");
    else if (cap == line_cap::last_said)
        inst->wrn_printf_ex(inst->user, "further PAT versions not shown");
}

// b: a whole PMT section (n bytes, CRC included).
void read_pmt(mpgdmux_instance* inst, mpgdmux_parser* p, int32_t pmt_pid, const uint8_t* b, int32_t n) {
    psi_watch& w = p->psi;
    const int32_t number = int32_t(be16(b + 3));
    watched_program* prog = add_program(w, number, pmt_pid, false);
    if (!prog || n < 16) return;
    const int32_t version = (b[5] >> 1) & 0x1f;
    if (version == prog->version) return;
    // The first PMT of a catalogued program is silent, since the probe has listed it; a program
    // found later is reported from its first PMT.
    const bool report = prog->version >= 0 || !prog->catalogued;
    prog->version = version;
    char list[LIST_CHARS];
    int32_t used = 0;
    list[0] = 0;
    // The stream loop starts after the program descriptors, whose length is the low 12 bits here:
    // a length of 6 gives k = 18.
    int32_t k = 12 + int32_t(be16(b + 10) & 0xfff);
    while (k + 5 <= n - 4) {
        const uint32_t stream_type = b[k];
        const int32_t pid = int32_t(be16(b + k + 1) & 0x1fff);
        // Each new version sets the bit again while the catalogue lacks the PID, so a stream
        // reported before can be reported once more.
        if (!catalogue_has_pid(inst, pid)) watch_pid(p, pid, WATCH_NEW_STREAM);
        if (report && used < LIST_CHARS - 32)
            used += std::snprintf(list + used, size_t(LIST_CHARS - used), "%sPID 0x%04X type 0x%02X", used ? ", " : "",
                                  unsigned(pid), stream_type);
        k += 5 + int32_t(be16(b + k + 3) & 0xfff);
    }
    if (!report) return;
    const line_cap cap = count_line(prog->versions);
    if (cap == line_cap::write)
        inst->wrn_printf_ex(inst->user, "Program %d: PMT version %d at byte %lld: %s", int(number), int(version),
                            at(w.position), used ? list : "no streams");
    else if (cap == line_cap::last_said)
        inst->wrn_printf_ex(inst->user, "Program %d: further PMT versions not shown", int(number));
}

// A section that begins in b (n bytes of its packet) and repeats the version
// seen before: nothing to put together.
bool same_version(const psi_watch& w, int32_t pid, const uint8_t* b, int32_t n) {
    // Byte 5 holds the version, so a shorter piece cannot be judged and is put together instead.
    if (n < 6 || !(b[5] & 1)) return false;
    const int32_t version = (b[5] >> 1) & 0x1f;
    if (pid == TS_PID_PAT) return b[0] == TABLE_PAT && version == w.pat_version;
    if (b[0] != TABLE_PMT) return false;
    // Looked up by program number, not by PID, because several programs may have their PMTs on one
    // PID.
    const int32_t number = int32_t(be16(b + 3));
    for (int32_t i = 0; i < w.program_count; ++i)
        if (w.programs[i].number == number) return w.programs[i].version == version;
    return false;
}

// A whole section of the PID it was put together from.
void section_complete(mpgdmux_instance* inst, mpgdmux_parser* p) {
    psi_watch& w = p->psi;
    const int32_t pid = w.pid;
    // Cleared before the section is read: this ends the loop in take_section_bytes, so stuffing
    // after the section is ignored.
    w.pid = -1;
    const uint8_t* b = w.section;
    if (w.need < 12 || !(b[5] & 1)) return;  // too short, or not yet current
    if (pid == TS_PID_PAT && b[0] == TABLE_PAT) read_pat(inst, p, b, w.need);
    if (pid != TS_PID_PAT && b[0] == TABLE_PMT) read_pmt(inst, p, pid, b, w.need);
}

// Bytes of the section in progress; it is read once whole.
void take_section_bytes(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* b, int32_t n) {
    psi_watch& w = p->psi;
    while (n > 0 && w.pid >= 0) {
        // need is 0 until the 3 bytes that hold the length are in, even if they are split between
        // packets. With 02 B0 17 the length is 0x017 = 23 and need becomes 26; a packet offering
        // 10 bytes gives 3, then 7, and leaves 16 to come.
        const int32_t want = w.need == 0 ? 3 - w.fill : w.need - w.fill;
        const int32_t take = want < n ? want : n;
        std::memcpy(w.section + w.fill, b, size_t(take));
        w.fill += take;
        b += take;
        n -= take;
        if (w.need == 0) {
            if (w.fill < 3) return;
            w.need = 3 + int32_t(be16(w.section + 1) & 0xfff);
            if (w.need > PSI_SECTION_BYTES) w.pid = -1;  // no PAT or PMT is that long
        } else if (w.fill == w.need) {
            section_complete(inst, p);
        }
    }
}

}  // namespace

void start_psi_watch(mpgdmux_instance* inst, mpgdmux_parser* p) {
    if (inst->file.info.system_stream_type != SYSTEM_STREAM_TS || p->reads_title_set) return;
    psi_watch& w = p->psi;
    w.started = true;
    w.pat_version = -1;
    w.pid = -1;
    watch_pid(p, TS_PID_PAT, WATCH_PSI);
    for (int32_t i = 0; i < inst->file.info.num_programs && i < MAX_PROGRAMS; ++i) {
        const program_info_struct& info = inst->programs[i].info;
        // PID 0 belongs to the PAT, and the table's last PID is not taken for a PMT either.
        if (info.pmt_pid <= TS_PID_PAT || info.pmt_pid >= PID_COUNT - 1) continue;
        if (add_program(w, info.program_number, info.pmt_pid, true)) watch_pid(p, info.pmt_pid, WATCH_PSI);
    }
}

void watch_packet(mpgdmux_instance* inst, mpgdmux_parser* p, const uint8_t* packet, int64_t position) {
    const uint32_t header = be32(packet);
    if (!p->psi.started || !ts_has_payload(header)) return;
    const int32_t pid = ts_pid(header);
    route_entry& route = p->pid_table[pid];
    const uint8_t* payload = packet + TS_HEADER_BYTES;
    int32_t n = TS_PAYLOAD_BYTES;
    if (ts_has_adaptation_field(header)) {
        // The length byte does not count itself: a value of 7 takes 8 bytes and leaves 176 of the
        // 184.
        const int32_t adaptation = 1 + payload[0];
        if (adaptation >= n) return;
        payload += adaptation;
        n -= adaptation;
    }
    const bool unit_start = ts_payload_unit_start(header);
    if ((route.watch & WATCH_NEW_STREAM) && unit_start) {
        // The bit goes before parser_warns is asked, so the report is tried once per setting. With
        // no other bit left the route becomes unselected, and the PID's later packets are passed
        // over.
        route = watched_route(uint8_t(route.watch & ~WATCH_NEW_STREAM));
        if (parser_warns(inst, p))
            inst->wrn_printf_ex(inst->user, "PID 0x%04X: stream not in the catalogue at byte %lld", unsigned(pid),
                                at(position));
    }
    if (!(route.watch & WATCH_PSI)) return;
    psi_watch& w = p->psi;
    const int32_t counter = ts_continuity_counter(header);
    const bool continues = w.pid == pid && counter == w.next_counter;
    if (!unit_start) {
        // Only a gap on the section's own PID drops it; packets of other PIDs in between do no
        // harm.
        if (w.pid == pid && !continues) w.pid = -1;  // a packet of the section was lost
        if (!continues) return;
        w.next_counter = ts_next_continuity_counter(counter);
        take_section_bytes(inst, p, payload, n);
        return;
    }
    // The pointer counts the bytes that still belong to the previous section. With a pointer of 5
    // and n = 184, payload[1] to payload[5] end the old one and the new one has 178 bytes from
    // payload[6].
    const int32_t pointer = payload[0];
    if (1 + pointer >= n) return;
    if (continues) take_section_bytes(inst, p, payload + 1, pointer);  // the end of a section begun before
    // Has to follow the old section's end, which may have just changed the version compared here.
    // Returning before the fields are reset lets another PID's unfinished section go on.
    if (same_version(w, pid, payload + 1 + pointer, n - 1 - pointer)) return;  // what the PIDs carry most of the time
    // A new section (a second one in the same packet is not looked at).
    w.pid = pid;
    w.fill = 0;
    w.need = 0;
    w.position = position;
    w.next_counter = ts_next_continuity_counter(counter);
    take_section_bytes(inst, p, payload + 1 + pointer, n - 1 - pointer);
}

// Totals are given only past the cap, as up to it each change had its own line.
void warn_psi_counts(mpgdmux_instance* inst, mpgdmux_parser* p) {
    const psi_watch& w = p->psi;
    if (w.pat_versions > WARNING_LINES_PER_KIND)
        inst->wrn_printf_ex(inst->user, "%lld PAT versions in all", static_cast<long long>(w.pat_versions));
    for (int32_t i = 0; i < w.program_count; ++i)
        if (w.programs[i].versions > WARNING_LINES_PER_KIND)
            inst->wrn_printf_ex(inst->user, "Program %d: %lld PMT versions in all", int(w.programs[i].number),
                                static_cast<long long>(w.programs[i].versions));
}

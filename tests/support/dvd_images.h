// Hand-built DVD-Video data for tests: IFO images with the tables a title set
// or menu needs, and VOB sectors (navigation packs and video packs), so that a
// test can state the angle blocks, still cells or damaged tables it wants.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dvd_images {

using bytes = std::vector<uint8_t>;
constexpr size_t SECTOR = 2048;

inline void put16(bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void put32(bytes& b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xffff);
}

// Playback time h:m:s:frames in BCD, with the frame-rate code in the top bits.
struct playback_time {
    uint8_t bytes[4] = {0, 0, 0, 0x40};  // 0 s at 25 frames/s
};
inline uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
inline playback_time bcd_time(int h, int m, int s, int frames, int rate_code) {
    playback_time t;
    t.bytes[0] = to_bcd(h);
    t.bytes[1] = to_bcd(m);
    t.bytes[2] = to_bcd(s);
    t.bytes[3] = uint8_t(rate_code << 6) | to_bcd(frames);
    return t;
}

struct cell {
    uint32_t first = 0;       // first VOBU start sector
    uint32_t last_start = 0;  // last VOBU start sector
    uint32_t last_end = 0;    // last VOBU end sector
    uint8_t block_mode = 0;   // 0 none, 1 first, 2 inner, 3 last of an angle block
    uint8_t still = 0;
    playback_time time;
};

struct pgc {
    uint8_t title = 1;
    uint8_t parental = 0;  // parental block mode (byte 1, bits 7-6)
    std::vector<cell> cells;
    bool playback_table = true;
    bool position_table = true;
    std::vector<uint16_t> audio_control;  // entries of the audio stream control
    std::vector<uint32_t> sub_control;    // entries of the subpicture stream control
};

constexpr size_t PGC_HEADER = 0xEC;

inline size_t pgc_bytes(const pgc& p) { return PGC_HEADER + p.cells.size() * (24 + 4); }

// Writes a PGC list (count, search pointers, PGCs) at `at`; offsets from `at`.
// `repeats` further search pointers name the last PGC again, as a crafted
// table does to select one program chain's cells thousands of times.
inline void put_pgc_list(bytes& b, size_t at, const std::vector<pgc>& list, size_t repeats = 0) {
    const size_t pointers = list.size() + (list.empty() ? 0 : repeats);
    put16(b, at, uint32_t(pointers));
    size_t next = 8 + 8 * pointers;
    for (size_t i = 0; i < list.size(); ++i) {
        const pgc& p = list[i];
        const size_t pointer = at + 8 + 8 * i;
        if (b.size() < pointer + 8) b.resize(pointer + 8);
        b[pointer] = uint8_t((i == 0 ? 0x80 : 0) | (p.title & 0x7f));
        b[pointer + 1] = uint8_t(p.parental << 6);
        put32(b, pointer + 4, uint32_t(next));
        const size_t g = at + next;
        if (b.size() < g + pgc_bytes(p)) b.resize(g + pgc_bytes(p));
        b[g + 3] = uint8_t(p.cells.size());
        for (size_t a = 0; a < p.audio_control.size(); ++a) put16(b, g + 0x0C + 2 * a, p.audio_control[a]);
        for (size_t s = 0; s < p.sub_control.size(); ++s) put32(b, g + 0x1C + 4 * s, p.sub_control[s]);
        const size_t playback = PGC_HEADER, position = PGC_HEADER + 24 * p.cells.size();
        put16(b, g + 0xE8, p.playback_table ? uint32_t(playback) : 0);
        put16(b, g + 0xEA, p.position_table ? uint32_t(position) : 0);
        for (size_t c = 0; c < p.cells.size(); ++c) {
            const cell& e = p.cells[c];
            const size_t at_cell = g + playback + 24 * c;
            b[at_cell] = uint8_t(e.block_mode << 6);
            b[at_cell + 2] = e.still;
            std::memcpy(&b[at_cell + 4], e.time.bytes, 4);
            put32(b, at_cell + 8, e.first);
            put32(b, at_cell + 16, e.last_start);
            put32(b, at_cell + 20, e.last_end);
        }
        next += pgc_bytes(p);
    }
    for (size_t r = list.size(); r < pointers; ++r) {
        const size_t pointer = at + 8 + 8 * r, last = at + 8 + 8 * (list.size() - 1);
        std::memcpy(&b[pointer], &b[last], 8);
        b[pointer] &= 0x7f;  // not an entry PGC
    }
}

inline size_t list_bytes(const std::vector<pgc>& list, size_t repeats = 0) {
    size_t n = 8 + 8 * (list.size() + (list.empty() ? 0 : repeats));
    for (const pgc& p : list) n += pgc_bytes(p);
    return n;
}

inline uint32_t sectors_for(size_t n) { return uint32_t((n + SECTOR - 1) / SECTOR); }

// A title set IFO (identifier DVDVIDEO-VTS). Sector 0 holds the header, then
// the part-of-title table, the title PGCI table, the menu PGCI unit table (one
// language unit per entry of `menu_units`) and the VOBU address map.
struct title_set {
    std::string identifier = "DVDVIDEO-VTS";
    std::vector<uint8_t> audio_modes;  // coding mode (top 3 bits of attribute byte 0) per stream
    uint8_t subpictures = 0;
    std::vector<pgc> titles;
    size_t repeated_title_pointers = 0;  // search pointers that name the last title PGC again
    std::vector<std::vector<pgc>> menu_units;
    int title_count = -1;  // -1: the highest title number used
    uint32_t last_vobu = 0;
    uint32_t title_vobs = 1;  // word at 0xC4
    uint32_t menu_vobs = 1;   // word at 0xC0

    // Sector numbers of the tables, as built.
    uint32_t ptt_sector = 0, pgcit_sector = 0, menu_sector = 0, admap_sector = 0;

    bytes build() {
        bytes b(SECTOR, 0);
        std::memcpy(b.data(), identifier.data(), identifier.size() < 12 ? identifier.size() : 12);
        b[0x203] = uint8_t(audio_modes.size());
        for (size_t i = 0; i < audio_modes.size(); ++i) b[0x204 + 8 * i] = uint8_t(audio_modes[i] << 5);
        b[0x255] = subpictures;
        b[0x103] = uint8_t(audio_modes.size());
        for (size_t i = 0; i < audio_modes.size(); ++i) b[0x104 + 8 * i] = uint8_t(audio_modes[i] << 5);
        b[0x155] = subpictures;

        uint32_t next = 1;
        ptt_sector = next++;
        pgcit_sector = next;
        next += sectors_for(list_bytes(titles, repeated_title_pointers));
        size_t menu_size = 8 + 8 * menu_units.size();
        for (const auto& unit : menu_units) menu_size += list_bytes(unit);
        menu_sector = menu_units.empty() ? 0 : next;
        if (!menu_units.empty()) next += sectors_for(menu_size);
        admap_sector = next++;
        b.resize(size_t(next) * SECTOR, 0);

        int count = title_count;
        if (count < 0) {
            count = 0;
            for (const pgc& p : titles) count = p.title > count ? p.title : count;
        }
        put16(b, size_t(ptt_sector) * SECTOR, uint32_t(count));
        put_pgc_list(b, size_t(pgcit_sector) * SECTOR, titles, repeated_title_pointers);
        if (!menu_units.empty()) {
            const size_t table = size_t(menu_sector) * SECTOR;
            put16(b, table, uint32_t(menu_units.size()));
            size_t unit_at = 8 + 8 * menu_units.size();
            for (size_t u = 0; u < menu_units.size(); ++u) {
                put32(b, table + 8 + 8 * u + 4, uint32_t(unit_at));
                put_pgc_list(b, table + unit_at, menu_units[u]);
                unit_at += list_bytes(menu_units[u]);
            }
        }
        const size_t admap = size_t(admap_sector) * SECTOR;
        put32(b, admap, 7);  // offset of its last byte: one entry
        put32(b, admap + 4, last_vobu);

        put32(b, 0xC0, menu_vobs);
        put32(b, 0xC4, title_vobs);
        put32(b, 0xC8, ptt_sector);
        put32(b, 0xCC, pgcit_sector);
        put32(b, 0xD0, menu_sector);
        put32(b, 0xE4, admap_sector);
        return b;
    }
};

// --- VOB sectors ---

inline void pack_header(bytes& s) {
    const uint8_t h[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    s.insert(s.end(), h, h + 14);
}

inline void pes_start(bytes& s, uint8_t stream_id, uint32_t length) {
    const uint8_t h[6] = {0x00, 0x00, 0x01, stream_id, uint8_t(length >> 8), uint8_t(length)};
    s.insert(s.end(), h, h + 6);
}

inline void pad_sector(bytes& s, size_t sector_start) {
    const size_t used = s.size() - sector_start;
    if (used + 6 <= SECTOR) {
        pes_start(s, 0xBE, uint32_t(SECTOR - used - 6));
        s.resize(sector_start + SECTOR, 0xFF);
    } else {
        s.resize(sector_start + SECTOR, 0);
    }
}

// Interleaved unit fields of the search information (VOBU_SML_CAT, ILVU_EA, NXT_ILVU_SA).
struct ilvu_info {
    uint8_t category = 0;    // 0x40 in an interleaved unit, 0x20 its first VOBU, 0x10 its last
    uint32_t end = 0;        // ILVU_EA: end of the unit, in sectors from this pack
    uint32_t next = 0;       // NXT_ILVU_SA: start of the angle's next unit, in sectors from this pack
};

// Navigation pack: presentation control (VOBU_S_PTM at PCI byte 12) and search information.
inline void nav_pack(bytes& s, uint32_t lbn, uint32_t start_ptm, const ilvu_info& ilvu = {}) {
    const size_t at = s.size();
    pack_header(s);
    pes_start(s, 0xBF, 980);
    s.push_back(0x00);
    bytes pci(979, 0);
    put32(pci, 0, lbn);
    put32(pci, 12, start_ptm);
    s.insert(s.end(), pci.begin(), pci.end());
    pes_start(s, 0xBF, 1018);
    s.push_back(0x01);
    bytes dsi(1017, 0);
    put32(dsi, 4, lbn);
    dsi[32] = ilvu.category;
    put32(dsi, 34, ilvu.end);
    put32(dsi, 38, ilvu.next);
    s.insert(s.end(), dsi.begin(), dsi.end());
    pad_sector(s, at);
}

// One sector of video: a PES packet of stream 0xE0 with a PTS (90 kHz) and
// payload bytes all equal to fill.
inline void video_pack(bytes& s, uint32_t pts, uint8_t fill, uint8_t scrambling = 0) {
    const size_t at = s.size();
    pack_header(s);
    const uint32_t length = uint32_t(SECTOR - 14 - 6);
    pes_start(s, 0xE0, length);
    s.push_back(uint8_t(0x80 | (scrambling << 4)));
    s.push_back(0x80);  // PTS only
    s.push_back(5);
    const uint64_t p = pts;
    s.push_back(uint8_t(0x21 | ((p >> 29) & 0x0E)));
    s.push_back(uint8_t(p >> 22));
    s.push_back(uint8_t(((p >> 14) & 0xFE) | 1));
    s.push_back(uint8_t(p >> 7));
    s.push_back(uint8_t(((p << 1) & 0xFE) | 1));
    s.resize(at + SECTOR, fill);
}

// A VOBU of `sectors` sectors at sector lbn: a navigation pack and video packs.
inline void vobu(bytes& s, uint32_t lbn, uint32_t start_ptm, uint32_t sectors, uint8_t fill, uint8_t scrambling = 0) {
    nav_pack(s, lbn, start_ptm);
    for (uint32_t i = 1; i < sectors; ++i) video_pack(s, start_ptm + 3600 * (i - 1), fill, scrambling);
}

inline void write_file(const std::filesystem::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace dvd_images

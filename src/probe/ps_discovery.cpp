/*
 * Builds the stream catalogue of program 0 by walking start codes from the cursor to the end of
 * the probe window. Nothing but pack headers is looked at until one is accepted; it also settles
 * MPEG-1 or MPEG-2, which decides how later packet headers are read. Each handler takes over just
 * after the start code, records an id or substream not seen before and usually skips the rest of
 * its packet. The dvd_substreams flag, raised by a recognised audio substream or a navigation
 * packet pair, changes how both private streams are treated. A program stream map that lists
 * streams ends the walk.
 */
#include "probe/ps_discovery.h"

#include <cstring>

#include "core/dvd_layout.h"
#include "core/resources.h"
#include "core/start_codes.h"
#include "probe/catalogue.h"

namespace {

// Exclusive bound: 2015 is the largest pointer accepted, for SDDS as well as AC-3.
constexpr int32_t AC3_MAX_POINTER = 2016;

struct discovery {
    probe_context* ctx;
    bool pack_seen = false;
    bool type_decided = false;  // the first valid pack header decides MPEG-1 or MPEG-2
    bool video = false;
    bool audio = false;
    bool subpicture = false;
};

// The flags are raised by the first stream of a kind, so a mode can end the search before further
// streams of that kind are met; unlisted modes search the whole window.
bool stop_early(const discovery& d, int32_t mode) {
    switch (mode) {
        case 1: return d.video;
        case 2: return d.audio;
        case 3: return d.video && d.audio;
        case 4: return d.subpicture;
        case 7: return d.video && d.audio && d.subpicture;
        default: return false;
    }
}

// Appends a record to program 0 unless it is full; the key is marked seen by the caller.
stream_record* add_stream(discovery& d, int32_t kind, uint8_t stream_id, uint8_t substream_id, uint8_t scrambling) {
    stream_record* s = append_stream(d.ctx->inst, 0);
    if (s) {
        s->info.stream_kind = kind;
        s->info.stream_id = stream_id;
        s->info.substream_id = substream_id;
        s->info.pes_scrambling_control = scrambling;
    }
    return s;
}

// A header matching neither bit pattern changes nothing, so the search goes on behind its first 32
// bits. After the start code an MPEG-1 header takes 4 + 4 = 8 bytes, an MPEG-2 one 4 + 4 + 1 + 1 =
// 10 plus 0 to 7 stuffing bytes counted by the low three bits of the last.
void pack_header(discovery& d) {
    probe_context* ctx = d.ctx;
    int32_t& type = ctx->inst->file.info.system_stream_type;
    uint32_t h = pr_read(ctx, 32);
    bool mpeg1 = (h & 0xF1000100) == 0x21000100;
    bool mpeg2 = (h & 0xC4000400) == 0x44000400;
    if (!mpeg1 && !mpeg2) return;
    if (!d.type_decided) {
        type = (h >> 28) == 2 ? SYSTEM_STREAM_MPEG1 : SYSTEM_STREAM_PS;
        d.type_decided = true;
    }
    pr_skip_bytes(ctx, 4);
    if (type == SYSTEM_STREAM_PS) {
        pr_skip_bytes(ctx, 1);
        pr_skip_bytes(ctx, pr_read(ctx, 8) & 7);
    }
    d.pack_seen = true;
}

void audio_video_pes(discovery& d, uint32_t code) {
    probe_context* ctx = d.ctx;
    int32_t length = int32_t(pr_read(ctx, 16));
    uint8_t scrambling = 0;
    if (ctx->inst->file.info.system_stream_type == SYSTEM_STREAM_PS) {
        // Peeking consumes nothing, so length still covers the whole rest of the packet for the
        // skip below. A packet without the leading bits 10 is left unskipped, and the search
        // resumes inside it.
        if (pr_peek(ctx, 2) != 2) return;
        scrambling = uint8_t(pr_peek(ctx, 4) & 3);
    }
    uint8_t id = uint8_t(code);
    // Ids 0xC0 to 0xDF are audio, 0xE0 to 0xEF video.
    bool is_audio = id < 0xE0;
    if (!ctx->seen_id[id] && pr_ok(ctx)) {
        ctx->seen_id[id] = 1;
        add_stream(d, is_audio ? STREAM_KIND_MPEG_AUDIO : STREAM_KIND_VIDEO, id, 0, scrambling);
        (is_audio ? d.audio : d.video) = true;
    }
    pr_skip_bytes(ctx, length);
}

// b2's top two bits give the sample size: 16, 20 or 24 bits (3 is reserved).
// Music DVDs are mostly 24-bit; all three are delivered the same way.
bool lpcm_header_ok(uint32_t b1, uint32_t b2) {
    // For example b1 0x1F and b2 0x80 pass: frame number 31, bit 5 clear, sample size 2 (24 bits)
    // and a middle field of 0.
    uint32_t frame = b1 & 0x1F;
    return (b1 & 0x20) == 0 && (frame <= 19 || frame == 31) && (b2 >> 6) != 3 && ((b2 >> 4) & 3) <= 1;
}

// One DVD substream packet of private stream 1 (MPEG-2 only); length counts
// the bytes left in the packet and is updated for what is read here.
void dvd_substream(discovery& d, uint8_t scrambling, int32_t& length) {
    probe_context* ctx = d.ctx;
    mpgdmux_instance* inst = ctx->inst;
    uint32_t sub = pr_read(ctx, 8);
    uint32_t frames = pr_read(ctx, 8);
    uint32_t pointer = pr_read(ctx, 16);
    length -= 4;
    if (!pr_ok(ctx) || ctx->seen_sub[sub]) return;
    // A packet that fails its checks leaves the substream unmarked, so a later packet with the
    // same id is tested again.
    int32_t kind = -1;
    if (DVD_AC3_SUBSTREAMS.holds(sub)) {
        if (pointer < uint32_t(AC3_MAX_POINTER) && frames <= 15) kind = STREAM_KIND_AC3;
    } else if (DVD_DTS_SUBSTREAMS.holds(sub)) {
        if (pointer == 1 && frames <= 8) kind = STREAM_KIND_DTS;
    } else if (DVD_SDDS_SUBSTREAMS.holds(sub)) {
        if (pointer < uint32_t(AC3_MAX_POINTER)) kind = STREAM_KIND_SDDS;
    } else if (DVD_LPCM_SUBSTREAMS.holds(sub)) {
        if (pointer >= 4 && pointer <= 2009 && frames <= 12) {
            uint32_t b1 = pr_read(ctx, 8);
            uint32_t b2 = pr_read(ctx, 8);
            length -= 2;
            if (pr_ok(ctx) && lpcm_header_ok(b1, b2)) kind = STREAM_KIND_DVD_LPCM;
        }
    } else if (DVD_SUBPICTURE_SUBSTREAMS.holds(sub)) {
        // No header field is tested for subpictures, so they count only once other packets have
        // shown that the source uses DVD substreams.
        if (inst->dvd_substreams) kind = STREAM_KIND_SUBPICTURE;
    }
    if (kind < 0) return;
    ctx->seen_sub[sub] = 1;
    add_stream(d, kind, 0xBD, uint8_t(sub), scrambling);
    if (kind == STREAM_KIND_SUBPICTURE) {
        d.subpicture = true;
    } else {
        inst->dvd_substreams = 1;
        d.audio = true;
    }
}

// MPEG-1 packet header fields before the payload: stuffing, STD buffer, time
// stamps. false when the bytes are not a valid header.
bool skip_mpeg1_header(probe_context* ctx, int32_t& length) {
    uint32_t b = pr_read(ctx, 8);
    --length;
    // Stuffing ends at the first byte other than 0xFF, or when the packet's length is used up.
    while (b == 0xFF && pr_ok(ctx) && length > 0) {
        b = pr_read(ctx, 8);
        --length;
    }
    // The STD buffer field has two bytes; the byte after it takes over as the one that selects the
    // time stamps.
    if (b >= 0x40 && b <= 0x7F) {
        pr_read(ctx, 8);
        b = pr_read(ctx, 8);
        length -= 2;
    }
    if (b >= 0x80) return false;
    // One byte of the time stamps is already read: 9 remain of the 10 for PTS and DTS, 4 of the 5
    // for PTS alone, and 0x0F means none.
    if (b >= 0x30 && b <= 0x3F) {
        pr_skip_bytes(ctx, 9);
        length -= 9;
    } else if (b >= 0x20 && b <= 0x2F) {
        pr_skip_bytes(ctx, 4);
        length -= 4;
    } else if (b != 0x0F) {
        return false;
    }
    return true;
}

void private_stream_1(discovery& d) {
    probe_context* ctx = d.ctx;
    mpgdmux_instance* inst = ctx->inst;
    int32_t length = int32_t(pr_read(ctx, 16));
    uint8_t scrambling = 0;
    bool mpeg2 = inst->file.info.system_stream_type == SYSTEM_STREAM_PS;
    if (mpeg2) {
        if (pr_peek(ctx, 2) != 2) return;
        scrambling = uint8_t(pr_peek(ctx, 4) & 3);
        pr_skip_bytes(ctx, 2);
        int32_t header = int32_t(pr_read(ctx, 8));
        pr_skip_bytes(ctx, header);
        // Two flag bytes, the header length byte and the header itself: a packet length of 2028
        // with a header of 8 leaves 2017.
        length -= 3 + header;
        dvd_substream(d, scrambling, length);
    } else if (!skip_mpeg1_header(ctx, length)) {
        return;
    }
    if (!pr_ok(ctx)) return;
    // Tested after dvd_substream, so a packet that has just proved to be DVD audio is not also
    // recorded as a plain private stream.
    if (!inst->dvd_substreams && !ctx->seen_id[0xBD]) {
        ctx->seen_id[0xBD] = 1;
        add_stream(d, STREAM_KIND_OTHER, 0xBD, 0, scrambling);
    }
    pr_skip_bytes(ctx, length);
}

void private_stream_2(discovery& d) {
    probe_context* ctx = d.ctx;
    mpgdmux_instance* inst = ctx->inst;
    if (inst->dvd_substreams) {
        pr_skip_bytes(ctx, pr_read(ctx, 16));
    } else {
        int32_t length = int32_t(pr_read(ctx, 16));
        uint32_t first = pr_read(ctx, 8);
        if (first == 0 && length == NAV_PCI_PACKET_LENGTH) {
            // The byte held in first is already part of the packet length.
            pr_skip_bytes(ctx, NAV_PCI_PACKET_LENGTH - 1);
            // Only peeked at, so that any other start code here is still found by the main loop.
            if (pr_ok(ctx) && pr_peek(ctx, 32) == PRIVATE_STREAM_2) {
                pr_read(ctx, 32);
                int32_t length2 = int32_t(pr_read(ctx, 16));
                uint32_t first2 = pr_read(ctx, 8);
                if (first2 == 1 && length2 == NAV_DSI_PACKET_LENGTH && pr_ok(ctx)) {
                    pr_skip_bytes(ctx, NAV_DSI_PACKET_LENGTH - 1);
                    inst->dvd_substreams = 1;
                }
            }
        }
    }
    // Both navigation streams are recorded together, on the first packet that gets here with the
    // flag set, whichever of the two it is.
    if (!inst->dvd_substreams || !pr_ok(ctx)) return;
    if (!ctx->seen_sub[0]) {
        ctx->seen_sub[0] = 1;
        add_stream(d, STREAM_KIND_DVD_PCI, 0xBF, 0, 0);
    }
    if (!ctx->seen_sub[1]) {
        ctx->seen_sub[1] = 1;
        add_stream(d, STREAM_KIND_DVD_DSI, 0xBF, 1, 0);
    }
}

}  // namespace

uint32_t next_start_code(probe_context* ctx) {
    // The window slides one byte at a time, so extra zeros do no harm: 00 00 00 01 BA gives
    // 0x00000001, then 0x000001BA.
    uint32_t v = pr_read(ctx, 32);
    while ((v >> 8) != 1 && pr_ok(ctx)) v = (v << 8) | pr_read(ctx, 8);
    return v;
}

int32_t discover_program_stream(probe_context* ctx) {
    mpgdmux_instance* inst = ctx->inst;
    std::memset(ctx->seen_id, 0, sizeof ctx->seen_id);
    std::memset(ctx->seen_sub, 0, sizeof ctx->seen_sub);
    discovery d{ctx};
    const int32_t mode = inst->settings.stream_search_mode;
    while (pr_within(ctx, ctx->window)) {
        if (stop_early(d, mode)) break;
        uint32_t code = next_start_code(ctx);
        // A complete start code in the last four bytes of the source is still handled.
        if (!pr_ok(ctx) && !pr_error(ctx) && (code >> 8) != 1) break;
        if (code == PACK_START) {
            pack_header(d);
        } else if (!d.pack_seen || code < PACK_START) {
            // nothing is looked at before the first pack header
        } else if (code >= 0x1C0 && code <= 0x1EF) {
            audio_video_pes(d, code);
        } else if (code == PRIVATE_STREAM_1) {
            private_stream_1(d);
        } else if (code == PRIVATE_STREAM_2) {
            private_stream_2(d);
        } else if (code == PROGRAM_STREAM_MAP) {
            // In an MPEG-1 stream the map's code is passed over without a skip.
            if (inst->file.info.system_stream_type == SYSTEM_STREAM_PS) {
                int32_t r = read_program_stream_map(ctx);
                if (r < 0) return 1;
                if (r > 0) break;
            }
        } else if (code >= SYSTEM_HEADER) {
            // Skipping by the 16-bit length keeps payload bytes from being taken for start codes.
            pr_skip_bytes(ctx, pr_read(ctx, 16));
        }
        // A read that fails (a source that ends before its announced size, a
        // bad sector) ends the discovery like the end of the window: the
        // streams met so far are the catalogue. Failing here would let a later
        // test take the file for something else, with a catalogue of one stream.
        if (pr_error(ctx)) break;
    }
    if (inst->programs[0].info.num_streams == 0) {
        report_error(inst, "No elementary streams found");
        return 1;
    }
    inst->file.info.num_programs = 1;
    return 0;
}

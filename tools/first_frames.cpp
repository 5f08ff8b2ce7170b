#include "first_frames.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cli_common.h"

namespace {

constexpr int64_t READ_AT_MOST = 8 << 20;  // source bytes: enough for the first frames of any usual multiplex
constexpr size_t BYTES_KEPT = 4096;        // of each stream's payload: room for a frame and a stray start

// The layer of the first whole MPEG audio frame header in b: a sync word, a
// version other than the reserved one, a layer, and a bit rate and sample
// rate that are not the forbidden values.
int32_t first_layer(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) continue;
        const int32_t version = (b[i + 1] >> 3) & 3, layer_bits = (b[i + 1] >> 1) & 3;
        const int32_t bit_rate = b[i + 2] >> 4, sample_rate = (b[i + 2] >> 2) & 3;
        if (version == 1 || layer_bits == 0 || bit_rate == 15 || sample_rate == 3) continue;
        return 4 - layer_bits;  // 3 is layer I, 1 is layer III
    }
    return NO_LAYER;
}

// The video syntax of the first start code in b that tells one: an MPEG
// sequence header (MPEG-2 when a sequence extension follows it), an H.264
// access unit delimiter or sequence parameter set, an HEVC access unit
// delimiter, video or sequence parameter set. Once a picture, group or other
// MPEG start code came first, the slice codes after it are no NAL units.
// Null while b does not tell.
const char* first_video(const std::vector<uint8_t>& b) {
    bool mpeg = false;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const uint8_t code = b[i + 3], next = b[i + 4];
        mpeg = mpeg || code == 0x00 || code >= 0xB0;
        if (code == 0xB3) {
            for (size_t j = i + 4; j + 4 < b.size(); ++j)
                if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1)
                    return b[j + 3] == 0xB5 && (b[j + 4] >> 4) == 1 ? "mpeg2" : "mpeg1";
            return nullptr;  // the header's end is not here yet
        }
        if (mpeg) continue;
        if (code == 0x09 || (code & 0x9F) == 0x07) return "h264";  // nal_ref_idc is free in an SPS
        if ((code == 0x40 || code == 0x42 || code == 0x46) && next == 0x01) return "hevc";
    }
    return nullptr;
}

struct first_bytes {
    bufstream bs{};  // first member
    int32_t program = 0, stream = 0;
    bool video = false;
    std::vector<uint8_t> bytes;
    stream_context frame;
    bool done = false;
    int32_t* pending = nullptr;  // the streams still looking, shared
};

int32_t keep_bytes(bufstream* bs, const uint8_t* data, int32_t n) {
    auto* out = reinterpret_cast<first_bytes*>(bs);
    if (out->done || n <= 0) return n;
    out->bytes.insert(out->bytes.end(), data, data + std::min(size_t(n), BYTES_KEPT - out->bytes.size()));
    if (out->video)
        out->frame.video = first_video(out->bytes);
    else
        out->frame.layer = first_layer(out->bytes);
    out->done = out->frame.video || out->frame.layer != NO_LAYER || out->bytes.size() >= BYTES_KEPT;
    if (out->done) --*out->pending;
    return n;
}

// The format identifier of the first registration descriptor among a
// program's descriptors, as text; false when there is none.
bool program_registration(const program_info_struct& program, char out[5]) {
    constexpr uint8_t REGISTRATION = 0x05;
    for (int32_t at = 0; program.descriptors && at + 2 <= program.descriptor_length;) {
        const uint8_t* d = program.descriptors + at;
        if (at + 2 + d[1] > program.descriptor_length) break;
        if (d[0] == REGISTRATION && d[1] >= 4) {
            std::memcpy(out, d + 2, 4);
            out[4] = 0;
            return true;
        }
        at += 2 + d[1];
    }
    return false;
}

int32_t copy_delivery(bufstream*) { return 0x7fffffff; }
int32_t no_records(bufstream*, int32_t, int32_t, void*, int32_t) { return 0; }

}  // namespace

stream_context first_frames::of(int32_t program, int32_t stream) const {
    for (const found& f : frames)
        if (f.program == program && f.stream == stream) return f.frame;
    return {};
}

first_frames read_first_frames(mpgdmux_instance* inst, const file_info_struct& file, std::vector<std::string>* held) {
    const size_t held_before = held->size();
    first_frames result;
    std::vector<std::unique_ptr<first_bytes>> outputs;
    mpgdmux_parser_settings settings{};
    int32_t parser = 0, pending = 0;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct info;
            if (mpegDemuxGetStreamInfo(inst, &info, p, s) || !first_frame_tells(info, file.system_stream_type))
                continue;
            if (!parser && !(parser = mpegDemuxNewParser(inst, &settings))) break;
            auto out = std::make_unique<first_bytes>();
            out->bs.put_bytes = keep_bytes;
            out->bs.query_delivery = copy_delivery;
            out->bs.aux_message = no_records;
            out->program = p;
            out->stream = s;
            out->video = info.stream_kind == STREAM_KIND_VIDEO;
            out->pending = &pending;
            mpgdmux_stream_settings ss{p, s, &out->bs};
            if (mpegDemuxAddStream(inst, parser, &ss) != 0) continue;
            outputs.push_back(std::move(out));
            ++pending;
        }
    }
    if (parser && !outputs.empty() && mpegDemuxSeek(inst, parser, 0) == 0) {
        int64_t read = 0;
        int32_t previous = 0;
        while (pending > 0 && read < READ_AT_MOST) {
            const int32_t r = mpegDemuxPush(inst, parser);
            if (push_result_of(r, previous) != push_result::step) break;
            previous = r;
            read += r;
        }
    }
    for (const auto& o : outputs)
        if (o->frame.video || o->frame.layer != NO_LAYER) result.frames.push_back({o->program, o->stream, o->frame});
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        char registration[5];
        if (mpegDemuxGetProgramInfo(inst, &program, p) || !program_registration(program, registration)) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            auto known = std::find_if(result.frames.begin(), result.frames.end(),
                                      [&](const first_frames::found& f) { return f.program == p && f.stream == s; });
            if (known == result.frames.end()) known = result.frames.insert(result.frames.end(), {p, s, {}});
            std::memcpy(known->frame.program_registration, registration, sizeof registration);
        }
    }
    if (parser) mpegDemuxFreeParser(inst, parser);
    if (held->size() > held_before) held->resize(held_before);
    return result;
}

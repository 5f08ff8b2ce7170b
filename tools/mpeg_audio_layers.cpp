#include "mpeg_audio_layers.h"

#include <algorithm>
#include <memory>

#include "names_table.h"

namespace {

constexpr int64_t READ_AT_MOST = 8 << 20;  // source bytes: enough for the first audio of any usual multiplex
constexpr size_t BYTES_KEPT = 4096;        // of each stream's payload: room for a frame and a stray start

int32_t first_layer(const std::vector<uint8_t>& b);

struct first_bytes {
    bufstream bs{};  // first member
    int32_t program = 0, stream = 0;
    std::vector<uint8_t> bytes;
    int32_t layer = NO_LAYER;
    int32_t* pending = nullptr;  // the streams still looking, shared
};

int32_t keep_bytes(bufstream* bs, const uint8_t* data, int32_t n) {
    auto* out = reinterpret_cast<first_bytes*>(bs);
    if (out->layer != NO_LAYER || out->bytes.size() >= BYTES_KEPT || n <= 0) return n;
    out->bytes.insert(out->bytes.end(), data, data + std::min(size_t(n), BYTES_KEPT - out->bytes.size()));
    out->layer = first_layer(out->bytes);
    if (out->layer != NO_LAYER || out->bytes.size() >= BYTES_KEPT) --*out->pending;
    return n;
}

int32_t copy_delivery(bufstream*) { return 0x7fffffff; }
int32_t no_records(bufstream*, int32_t, int32_t, void*, int32_t) { return 0; }

// The layer of the first whole MPEG audio frame header in bytes: a sync word,
// a version other than the reserved one, a layer, and a bit rate and sample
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

bool needs_layer(const stream_info_struct& s, int32_t system) {
    return !codec_name(s, system) && codec_name(s, system, 2);
}

}  // namespace

int32_t stream_layers::of(int32_t program, int32_t stream) const {
    for (const found& f : layers)
        if (f.program == program && f.stream == stream) return f.layer;
    return NO_LAYER;
}

stream_layers read_mpeg_audio_layers(mpgdmux_instance* inst, const file_info_struct& file,
                                     std::vector<std::string>* held) {
    const size_t held_before = held->size();
    stream_layers result;
    std::vector<std::unique_ptr<first_bytes>> outputs;
    mpgdmux_parser_settings settings{};
    int32_t parser = 0, pending = 0;
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p)) continue;
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct info;
            if (mpegDemuxGetStreamInfo(inst, &info, p, s) || !needs_layer(info, file.system_stream_type)) continue;
            if (!parser && !(parser = mpegDemuxNewParser(inst, &settings))) break;
            auto out = std::make_unique<first_bytes>();
            out->bs.put_bytes = keep_bytes;
            out->bs.query_delivery = copy_delivery;
            out->bs.aux_message = no_records;
            out->program = p;
            out->stream = s;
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
            if (r <= 0 || (r <= 2 && previous == r)) break;  // the end, or the error and end flags
            previous = r;
            read += r;
        }
    }
    for (const auto& o : outputs) {
        if (o->layer != NO_LAYER) result.layers.push_back({o->program, o->stream, o->layer});
    }
    if (parser) mpegDemuxFreeParser(inst, parser);
    if (held->size() > held_before) held->resize(held_before);
    return result;
}

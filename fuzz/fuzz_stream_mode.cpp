// Fuzz target: stream mode. The input is fed with container detection in
// chunks whose sizes come from the input itself (two bytes at each cut point),
// to outputs for the usual PIDs, stream ids and DVD substreams; then the drain.
// peek_bytes hands out exact-size copies that stay valid until the next
// consume, so a read past the bytes the library asked for is an
// AddressSanitizer report.
#include "fuzz_host.h"

namespace {

struct memory_input {
    bufstream bs{};
    std::vector<uint8_t> held;         // bytes fed and not consumed
    std::vector<uint8_t*> handed_out;  // peek copies, released at the next consume
    size_t handed_bytes = 0;
    int64_t peeks = 0;

    memory_input() {
        bs.avail_bytes = &memory_input::avail;
        bs.peek_bytes = &memory_input::peek;
        bs.consume_bytes = &memory_input::consume;
    }
    ~memory_input() { release(); }
    void release() {
        for (uint8_t* p : handed_out) std::free(p);
        handed_out.clear();
        handed_bytes = 0;
    }
    static memory_input* of(bufstream* b) { return reinterpret_cast<memory_input*>(b); }
    static int32_t avail(bufstream* b) { return int32_t(of(b)->held.size()); }
    static uint8_t* peek(bufstream* b, int32_t n) {
        memory_input* in = of(b);
        ++in->peeks;
        if (n <= 0 || size_t(n) > in->held.size()) return nullptr;
        // Copies stay valid until consumed; only when a stream that is never
        // consumed has piled up many of them are the older ones dropped.
        if (in->handed_bytes > (8u << 20)) in->release();
        in->handed_bytes += size_t(n);
        auto* copy = static_cast<uint8_t*>(std::malloc(size_t(n)));
        std::memcpy(copy, in->held.data(), size_t(n));
        in->handed_out.push_back(copy);
        return copy;
    }
    static int32_t consume(bufstream* b, int32_t n) {
        memory_input* in = of(b);
        FUZZ_CHECK(n > 0 && size_t(n) <= in->held.size(), "consume_bytes of more bytes than the input holds");
        in->held.erase(in->held.begin(), in->held.begin() + n);
        in->release();
        return 0;
    }
    int32_t feed(const uint8_t* data, size_t n) {
        held.insert(held.end(), data, data + n);
        packet_info info;
        std::memset(&info, 0, sizeof info);
        info.size = int32_t(n);
        return bs.aux_message(&bs, 0, AUX_PACKET_INFO, &info, int32_t(sizeof info));
    }
};

struct route {
    int32_t pid, stream_id, substream_id;
};

// PIDs that muxers use for elementary streams, PVA stream numbers, and the
// stream ids and DVD substreams of video, audio, private streams and subpictures.
constexpr route routes[] = {
    {0x100, 0xE0, 0},    {0x101, 0xC0, 0},    {0x102, 0xBD, 0x80}, {0x103, 0xBD, 0x81}, {0x104, 0xBD, 0xA0},
    {0x105, 0xBD, 0x20}, {0x106, 0xBD, 0x88}, {0x107, 0xBF, 0x00}, {0x108, 0xBF, 0x01}, {0x109, 0xC1, 0},
    {0x1011, 0xE1, 0},   {0x1100, 0xC2, 0},   {0x1101, 0xBD, 0x90}, {0x1200, 0xFD, 0},  {0x44, 0xBD, 0x82},
    {0x45, 0xBD, 0x21},  {0x31, 0xE2, 0},     {0x34, 0xC3, 0},     {0x1E1, 0xBD, 0xA1}, {0x1E2, 0xBC, 0},
    {1, 0xBE, 0},        {2, 0xEF, 0},        {0x20, 0xC4, 0},     {0x21, 0xDF, 0},     {0x11, 0xFA, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::host h;
    mpgdmux_settings s = h.plain_settings();
    mpgdmux_instance* inst = h.create(s);
    FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
    memory_input input;
    mpgdmux_sm_init_settings init;
    std::memset(&init, 0, sizeof init);
    init.system_stream_type = -1;
    init.input = &input.bs;
    FUZZ_CHECK(mpegDemuxStreamModeInit(inst, &init) == 0, "mpegDemuxStreamModeInit failed");
    std::vector<std::unique_ptr<fuzz::copy_output>> outputs;
    for (const route& r : routes) {
        outputs.push_back(std::make_unique<fuzz::copy_output>(outputs.size() & 1 ? 1500 : 0x7fffffff));
        mpgdmux_sm_stream_settings ss{r.pid, r.stream_id, r.substream_id, &outputs.back()->bs};
        FUZZ_CHECK(mpegDemuxStreamModeAddStream(inst, &ss) == 0, "mpegDemuxStreamModeAddStream failed");
    }
    size_t pos = 0;
    while (pos < size) {
        // Zero and 0xFF bytes (start codes, stuffing) map to middling sizes, others anywhere from 1 to 4096.
        size_t chunk = 1 + ((size_t(data[pos] ^ 0x5A) << 4) | (pos + 1 < size ? data[pos + 1] & 0x0F : 0));
        if (chunk > size - pos) chunk = size - pos;
        int32_t r = input.feed(data + pos, chunk);
        FUZZ_CHECK(r == 0 || r == -1, "input aux_message result is neither 0 nor -1");
        pos += chunk;
    }
    FUZZ_CHECK(mpegDemuxStreamModeDone(inst, 0) == 0, "mpegDemuxStreamModeDone failed");
    mpegDemuxFree(inst);
    h.check_released();
    return 0;
}

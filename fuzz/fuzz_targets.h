// The five fuzz inputs as plain functions, so that the libFuzzer targets
// (fuzz_*.cpp) and the regression test (tests/test_regressions.cpp) run the
// very same calls. Each function aborts through FUZZ_CHECK when the library
// breaks a promise; the sanitizers catch the rest.
#pragma once
#include <string>

#include "fuzz_files.h"
#include "fuzz_host.h"

namespace fuzz {

// --- open: a whole source, through the split functions and the host file functions ---

inline void open_once(const uint8_t* data, size_t size, bool split) {
    host h;
    mpgdmux_settings s = split ? h.split_settings(data, size) : h.file_settings(data, size, "fuzz.VOB");
    // The host file run varies what the settings and the name may vary: the
    // search mode (early stops of stream discovery), a 1 MiB probe window, and
    // the wide open call.
    bool wide = false;
    if (!split) {
        s.stream_search_mode = int32_t(size % 7);
        s.probe_size_mib = (size & 8) ? 1 : 0;
        wide = (size & 16) != 0;
    }
    mpgdmux_instance* inst = h.create(s);
    FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
    static const uint16_t wide_name[] = {'f', 'u', 'z', 'z', '.', 'V', 'O', 'B', 0};
    if ((wide ? mpegDemuxOpenW(inst, 0, wide_name) : mpegDemuxOpen(inst, 0, "fuzz.VOB")) == 0) {
        file_info_struct file;
        read_catalogue(inst, &file);
        FUZZ_CHECK(file.file_size == int64_t(size), "file_size is not the source size");
        // Host files get a small read buffer, so that refills cut every structure somewhere.
        int32_t buffer = split ? 0 : 4096;
        copy_pass(inst, file, buffer);
        pull_pass(inst, file, buffer);
        two_parser_pass(inst, file, buffer);
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    h.check_released();
}

inline void run_open(const uint8_t* data, size_t size) {
    if (size == 0) return;
    open_once(data, size, true);
    open_once(data, size, false);
}

// --- stream mode: detection, chunks sized by the input, the drain ---

struct memory_input {
    bufstream bs{};
    std::vector<uint8_t> held;         // bytes fed and not consumed
    std::vector<uint8_t*> handed_out;  // peek copies, released at the next consume
    size_t handed_bytes = 0;

    memory_input() {
        bs.avail_bytes = &memory_input::avail;
        bs.peek_bytes = &memory_input::peek;
        bs.consume_bytes = &memory_input::consume;
    }
    ~memory_input() { release(); }
    memory_input(const memory_input&) = delete;
    memory_input& operator=(const memory_input&) = delete;
    void release() {
        for (uint8_t* p : handed_out) std::free(p);
        handed_out.clear();
        handed_bytes = 0;
    }
    static memory_input* of(bufstream* b) { return reinterpret_cast<memory_input*>(b); }
    static int32_t avail(bufstream* b) { return int32_t(of(b)->held.size()); }
    // An exact-size copy: a read past the n bytes asked for is an AddressSanitizer report.
    static uint8_t* peek(bufstream* b, int32_t n) {
        memory_input* in = of(b);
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

struct stream_route {
    int32_t pid, stream_id, substream_id;
};

// PIDs that muxers use for elementary streams, PVA stream numbers, and the
// stream ids and DVD substreams of video, audio, private streams and subpictures.
inline constexpr stream_route STREAM_ROUTES[] = {
    {0x100, 0xE0, 0},    {0x101, 0xC0, 0},    {0x102, 0xBD, 0x80}, {0x103, 0xBD, 0x81}, {0x104, 0xBD, 0xA0},
    {0x105, 0xBD, 0x20}, {0x106, 0xBD, 0x88}, {0x107, 0xBF, 0x00}, {0x108, 0xBF, 0x01}, {0x109, 0xC1, 0},
    {0x1011, 0xE1, 0},   {0x1100, 0xC2, 0},   {0x1101, 0xBD, 0x90}, {0x1200, 0xFD, 0},  {0x44, 0xBD, 0x82},
    {0x45, 0xBD, 0x21},  {0x31, 0xE2, 0},     {0x34, 0xC3, 0},     {0x1E1, 0xBD, 0xA1}, {0x1E2, 0xBC, 0},
    {1, 0xBE, 0},        {2, 0xEF, 0},        {0x20, 0xC4, 0},     {0x21, 0xDF, 0},     {0x11, 0xFA, 0},
};

inline void run_stream_mode(const uint8_t* data, size_t size) {
    if (size == 0) return;
    host h;
    mpgdmux_settings s = h.plain_settings();
    mpgdmux_instance* inst = h.create(s);
    FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
    memory_input input;
    mpgdmux_sm_init_settings init;
    std::memset(&init, 0, sizeof init);
    init.system_stream_type = -1;
    init.input = &input.bs;
    FUZZ_CHECK(mpegDemuxStreamModeInit(inst, &init) == 0, "mpegDemuxStreamModeInit failed");
    std::vector<std::unique_ptr<copy_output>> outputs;
    for (const stream_route& r : STREAM_ROUTES) {
        outputs.push_back(std::make_unique<copy_output>(outputs.size() & 1 ? 1500 : 0x7fffffff));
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
}

// --- index: a transport stream indexed with and then without picture classification ---

inline void read_index(mpgdmux_instance* inst, const file_info_struct& file) {
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        FUZZ_CHECK(mpegDemuxGetProgramInfo(inst, &program, p) == 0, "program info failed in range");
        for (int32_t s = 0; s < program.num_streams; ++s) {
            int32_t count = mpegDemuxGetIndexCount(inst, p, s);
            FUZZ_CHECK(count >= 0, "negative index count");
            for (int32_t i = 0; i < count; ++i) {
                index_entry e;
                FUZZ_CHECK(mpegDemuxGetIndexEntry(inst, p, s, &e, uint32_t(i)) == 0, "index entry below the count refused");
                FUZZ_CHECK(e.packet_pos >= 0 && e.packet_pos < file.file_size, "index entry outside the source");
                FUZZ_CHECK((e.picture_flags & ~(INDEX_FLAG_SEQUENCE | INDEX_FLAG_GOP | INDEX_FLAG_INTRA)) == 0,
                           "unknown index picture flags");
            }
            index_entry past;
            FUZZ_CHECK(mpegDemuxGetIndexEntry(inst, p, s, &past, uint32_t(count)) == 1, "index entry at the count accepted");
        }
    }
}

inline void run_index(const uint8_t* data, size_t size) {
    if (size == 0) return;
    host h;
    mpgdmux_settings s = h.split_settings(data, size);
    mpgdmux_instance* inst = h.create(s);
    FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
    if (mpegDemuxOpen(inst, 0, nullptr) == 0) {
        file_info_struct file;
        read_catalogue(inst, &file);
        if (file.system_stream_type == SYSTEM_STREAM_TS) {
            // A host parser part-way through the source while the index is
            // built: with a split source the build's reader refills the read
            // buffer that the parser's window points into.
            mpgdmux_parser_settings ps;
            std::memset(&ps, 0, sizeof ps);
            int32_t parser = mpegDemuxNewParser(inst, &ps);
            std::vector<std::unique_ptr<copy_output>> outputs;
            if (parser) {
                for (int32_t p = 0; p < file.num_programs; ++p) {
                    program_info_struct program;
                    mpegDemuxGetProgramInfo(inst, &program, p);
                    for (int32_t st = 0; st < program.num_streams; ++st) {
                        outputs.push_back(std::make_unique<copy_output>());
                        mpgdmux_stream_settings ss{p, st, &outputs.back()->bs};
                        mpegDemuxAddStream(inst, parser, &ss);
                    }
                }
                mpegDemuxSeek(inst, parser, 0);
                for (int i = 0; i < 5; ++i) mpegDemuxPush(inst, parser);
            }
            int32_t r = mpegDemuxCreateIndex(inst, 1);
            FUZZ_CHECK(r == 0 || r == 1, "mpegDemuxCreateIndex result out of range");
            read_index(inst, file);
            h.last_progress = 0;
            r = mpegDemuxCreateIndex(inst, 0);
            FUZZ_CHECK(r == 0 || r == 1, "mpegDemuxCreateIndex result out of range");
            read_index(inst, file);
            mpegDemuxFreeIndex(inst);
            if (parser) {
                push_to_end(inst, parser, file.file_size);
                mpegDemuxFreeParser(inst, parser);
            }
        }
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    h.check_released();
}

// --- DVD-Video: the input as the IFO file beside a real VOB set ---

inline scratch_folder& dvd_folder(const std::string& vob_dir) {
    static scratch_folder f;
    static bool filled = false;
    if (!filled) {
        for (const char* vob : {"video_ts.vob", "vts_01_0.vob", "vts_01_1.vob"})
            FUZZ_CHECK(f.copy_in(vob_dir + "/" + vob, vob), "fuzz VOB set missing");
        filled = true;
    }
    return f;
}

inline constexpr int64_t DVD_REPLAYS = 4096;

// The last three input bytes choose the menu, title, angle and menu language
// settings (they lie in the IFO's padding in most images).
inline void run_dvd(const uint8_t* data, size_t size, const std::string& vob_dir) {
    if (size < 3) return;
    scratch_folder& f = dvd_folder(vob_dir);
    f.write("VTS_01_0.IFO", data, size);
    f.run_inside([&] {
        host h;
        mpgdmux_settings s = h.plain_settings();
        s.dvd_menu = data[size - 1] & 1;
        s.dvd_title = 1 + data[size - 2] % 4;
        s.dvd_angle = 1 + data[size - 3] % 3;
        s.dvd_menu_language = (data[size - 1] >> 1) % 3;
        mpgdmux_instance* inst = h.create(s);
        FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
        if (mpegDemuxOpen(inst, 0, "VTS_01_0.IFO") == 0) {
            file_info_struct file;
            read_catalogue(inst, &file);
            // Cells may repeat sectors; the IFO of at most 64 KiB names at
            // most a few thousand of them.
            copy_pass(inst, file, 0, DVD_REPLAYS);
            pull_pass(inst, file, 0, DVD_REPLAYS);
        }
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        h.check_released();
    });
}

// --- MZL: the input as a list file beside small real recordings ---

inline scratch_folder& mzl_folder(const std::string& vob_dir, const std::string& fixtures) {
    static scratch_folder f;
    static bool filled = false;
    if (!filled) {
        FUZZ_CHECK(f.copy_in(vob_dir + "/vts_01_1.vob", "a.mpg"), "fuzz VOB set missing");
        FUZZ_CHECK(f.copy_in(vob_dir + "/video_ts.vob", "b.mpg"), "fuzz VOB set missing");
        f.copy_in(fixtures + "/ps_mpeg1_ffmpeg.mpg", "c.mpg");
        f.copy_in(fixtures + "/ts_two_programs.ts", "d.ts");
        f.copy_in(fixtures + "/ts_m2ts_h264_ac3.m2ts", "e.m2ts");
        f.make_fifo("f.mpg");
        f.make_folder("g.mpg");
        f.make_link("z.mpg", "/dev/zero");
        filled = true;
    }
    return f;
}

inline void run_mzl(const uint8_t* data, size_t size, const std::string& vob_dir, const std::string& fixtures) {
    if (size == 0 || size > 1024) return;  // a few names; longer lists only repeat the work
    scratch_folder& f = mzl_folder(vob_dir, fixtures);
    f.write("fuzz.mzl", data, size);
    f.run_inside([&] {
        host h;
        mpgdmux_settings s = h.plain_settings();
        mpgdmux_instance* inst = h.create(s);
        FUZZ_CHECK(inst != nullptr, "mpegDemuxNew failed");
        if (mpegDemuxOpen(inst, 0, "fuzz.mzl") == 0) {
            file_info_struct file;
            read_catalogue(inst, &file);
            copy_pass(inst, file, 0);
        }
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        h.check_released();
    });
}

}  // namespace fuzz

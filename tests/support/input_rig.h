// A source built straight on the input layer, for its unit tests: an instance
// with a segment list of files of given sizes (real temporary files, the
// test host's in-memory files, or one split source) and one parser over it.
// Byte p of the source is source_byte(p), whichever file holds it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/resources.h"
#include "input/read_buffer.h"
#include "input/segment_list.h"
#include "support/test_host.h"

enum class source_mode { system_files, host_files, split };

inline const char* mode_name(source_mode m) {
    return m == source_mode::system_files ? "system files" : m == source_mode::host_files ? "host files" : "split";
}

inline uint8_t source_byte(int64_t p) { return uint8_t((p * 7 + p / 251) % 251); }

// A temporary folder removed with its files at the end of the test.
struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        char pattern[] = "/tmp/mpgdmux-input-XXXXXX";
        char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made ? made : "/tmp";
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& name, const bytes& data) const {
        std::string full = (path / name).string();
        std::ofstream out(full, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return full;
    }
};

struct input_rig {
    source_mode mode;
    test_host host;
    temp_dir dir;
    mpgdmux_instance* inst = nullptr;
    std::unique_ptr<mpgdmux_parser> parser_storage{new mpgdmux_parser};
    mpgdmux_parser* parser = parser_storage.get();
    bool has_reader = false;
    std::vector<std::string> names;  // the names in the segment list

    // Files of the given sizes, read one after the other as one source (a
    // file list when there is more than one). A split source has one size.
    input_rig(source_mode m, std::vector<int64_t> sizes) : mode(m) {
        int64_t total = 0;
        for (int64_t s : sizes) total += s;
        bytes all(static_cast<size_t>(total));
        for (int64_t p = 0; p < total; ++p) all[size_t(p)] = source_byte(p);

        mpgdmux_settings s = m == source_mode::system_files ? host.system_files()
                             : m == source_mode::host_files ? host.host_files(0)
                                                            : host.split(all);
        inst = host.create(s);
        if (!inst) {
            ADD_FAILURE() << "no instance";
            return;
        }
        inst->file.info.system_stream_type = SYSTEM_STREAM_PS;
        inst->segments = static_cast<segment_entry*>(
            host_alloc_zeroed(inst, uint32_t(sizes.size() * sizeof(segment_entry))));
        if (m == source_mode::split) {
            inst->segments[0].size = total;
            inst->segments[0].last = total - 1;
            inst->segment_count = 1;
            inst->total_size = total;
            return;
        }
        int64_t at = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            bytes part(all.begin() + at, all.begin() + at + sizes[i]);
            at += sizes[i];
            std::string name = std::string(1, char('a' + i)) + ".mpg";
            if (m == source_mode::system_files) {
                name = dir.write(name, part);
            } else {
                host.files[name] = part;
                inst->settings.source_size = sizes[i];  // the host's announced size of every file
            }
            names.push_back(name);
            EXPECT_EQ(add_source_file(inst, name.c_str(), name_form::narrow, on_failure::report), 0) << name;
        }
        inst->file_list_source = sizes.size() > 1 ? 1 : 0;
    }

    int32_t make_parser(int32_t buffer_size, int32_t bit_mode = 0) {
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        ps.buffer_size = buffer_size;
        int32_t r = create_parser_reader(inst, parser, &ps, bit_mode ? read_unit::bits : read_unit::bytes);
        has_reader = r == 0;
        return r;
    }

    // Bytes of the window from cur to its end.
    bytes window() const {
        if (!parser->cur || parser->window_end <= parser->cur) return {};
        return bytes(parser->cur, parser->window_end);
    }

    // The first n bytes of the window (all of them when it holds fewer).
    bytes window(size_t n) const {
        bytes all = window();
        if (all.size() > n) all.resize(n);
        return all;
    }

    // Consumes the whole window (as a reader does) and refills it.
    void consume_and_refill(int32_t keep = 0) {
        int64_t used = (parser->window_end - parser->cur) - keep;
        parser->cur += used;
        parser->position += used;
        refill_window(inst, parser, keep);
    }

    ~input_rig() {
        if (!inst) return;
        if (has_reader) release_parser_reader(inst, parser);
        release_segment_list(inst);
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
        EXPECT_EQ(host.foreign_frees, 0);
    }
};

inline bytes source_bytes(int64_t from, int64_t count) {
    bytes b;
    for (int64_t p = from; p < from + count; ++p) b.push_back(source_byte(p));
    return b;
}

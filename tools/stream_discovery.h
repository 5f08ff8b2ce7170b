// What a pipe carries, found before any of it is demultiplexed: the first
// bytes of standard input are held in memory and probed by the library as a
// split source over that memory. The same bytes are then fed to stream mode,
// so nothing read for the probe is lost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "first_frames.h"
#include "mpgdmux.h"
#include "names_table.h"

// The first bytes of the input.
struct stream_window {
    std::vector<uint8_t> bytes;
    bool ended = false;  // the input ended before the window filled: it is all here
};

// Reads from `in` until `limit` bytes are held or the input ends. False when
// the input could not be read (reported).
bool read_window(FILE* in, size_t limit, stream_window* window);

// One stream of the probe's catalogue.
struct found_stream {
    int32_t program;
    int32_t stream;
    stream_info_struct info;  // its descriptors belong to the probe's instance
    stream_context frame;  // what the window shows of its first frame, when its name needs it
};

// The library's probe over a window. The instance stays open, with the
// catalogue, until the object goes.
class window_probe {
  public:
    window_probe() = default;
    window_probe(const window_probe&) = delete;
    window_probe& operator=(const window_probe&) = delete;
    ~window_probe();

    // Probes the window with a probe window of probe_mib MiB. False when the
    // library recognised nothing; messages() then holds what it said.
    bool open(const stream_window& window, int32_t probe_mib);

    mpgdmux_instance* instance() const { return inst_; }
    const file_info_struct& file() const { return file_; }
    const std::vector<found_stream>& streams() const { return streams_; }
    const std::vector<std::string>& messages() const { return messages_; }

    // The catalogue as the JSON members "file" and "programs" of info --json,
    // each after a comma, so that it outlives the instance.
    std::string json_members() const;
    // Frees the instance (and the streams' descriptors): the memory the
    // probe used is not held for the rest of the run.
    void close();

  private:
    struct memory_source {
        const uint8_t* data = nullptr;
        int64_t size = 0;
        int64_t position = 0;
    };
    static int32_t seek(void* context, int64_t position);
    static int32_t read(void* context, void* buffer, int32_t count);
    static void message(void* user, const char* format, ...);
    static mpgdmux_resource lookup(void* user, const char* name);

    mpgdmux_instance* inst_ = nullptr;
    memory_source source_;
    file_info_struct file_{};
    std::vector<found_stream> streams_;
    first_frames frames_;
    std::vector<std::string> messages_;
};

// The test host: what a real host gives the library, instrumented.
//  - a counting allocator that can fail the k-th allocation and tracks live blocks,
//  - recording message sinks (formatted text and the raw format),
//  - in-memory files for the host file functions, and split functions over memory,
//  - memory bufstreams for outputs (copy or pull delivery) and for the stream-mode input.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mpgdmux.h"

using bytes = std::vector<uint8_t>;

struct recorded_message {
    std::string format;
    std::string text;
};

struct test_host {
    test_host();
    ~test_host();
    test_host(const test_host&) = delete;
    test_host& operator=(const test_host&) = delete;

    // --- allocator ---
    int64_t allocations = 0;   // calls of malloc_ex so far
    int64_t fail_at = 0;       // 1-based number of the allocation to fail; 0 = never
    bool fail_all_after = false;  // with fail_at: every later allocation fails too
    std::map<void*, uint32_t> live;  // blocks not yet released
    int64_t foreign_frees = 0;      // free_ex of a pointer not from malloc_ex
    size_t live_blocks() const { return live.size(); }

    // --- message sinks ---
    std::vector<recorded_message> errors;
    std::vector<recorded_message> warnings;  // the library never writes these
    std::vector<int32_t> progress;           // progress values seen
    int32_t stop_progress_at = -1;           // prg_printf_ex returns 1 once this value is reached
    std::vector<std::string> error_texts() const;
    std::vector<std::string> error_formats() const;

    // --- in-memory files (host file functions) ---
    std::map<std::string, bytes> files;
    struct open_file {
        std::string name;
        int64_t pos = 0;
    };
    std::map<int32_t, open_file> handles;
    int32_t next_handle = 1;
    int32_t opens = 0, closes = 0, seeks = 0, reads = 0;
    int64_t furthest_read = 0;  // end offset of the furthest bytes a file read or split read handed out
    int32_t read_limit = 0;      // > 0: a read returns at most this many bytes
    bool fail_seeks = false;
    bool fail_reads = false;
    int32_t open_handle_zero = 0;  // when set, the next open returns handle 0

    // --- split source ---
    bytes split_data;
    int64_t split_pos = 0;
    int32_t split_seeks = 0, split_reads = 0;
    void* last_split_context = nullptr;
    int64_t split_stop_at = -1;  // reads return 0 from this position on

    // Settings for the three source modes. host_files uses the in-memory files
    // and sets source_size to size (the host's announced size).
    mpgdmux_settings system_files() const;
    mpgdmux_settings host_files(int64_t size);
    mpgdmux_settings split(const bytes& data);

    mpgdmux_resource_lookup lookup() const;
    void* user() { return this; }

    // Creates an instance with this host's resources.
    mpgdmux_instance* create(const mpgdmux_settings& settings);
};

// An output bufstream that records what the library delivers.
struct memory_output {
    bufstream bs{};  // first member: the library's bufstream* is this object
    int32_t delivery = 0x7fffffff;  // query_delivery answer: 0 = pull delivery
    bytes data;                      // put_bytes bytes, in order
    std::vector<packet_info> records;
    int32_t put_calls = 0;
    int32_t put_short_by = 0;  // put_bytes takes this many bytes fewer than offered
    int32_t aux_result = 0;    // aux_message result for copy delivery
    int32_t queries = 0;

    memory_output();
    explicit memory_output(int32_t delivery_answer);
    bufstream* get() { return &bs; }
    // Pull delivery: asks for the next record (calls the slot the library installed).
    int32_t pull(packet_info* record, int32_t size = int32_t(sizeof(packet_info)));
};

// A stream-mode input: the host appends bytes and announces them.
struct memory_input {
    bufstream bs{};
    bytes held;         // bytes not yet consumed
    int64_t consumed = 0;
    int32_t peek_fails = 0;  // number of peek_bytes calls to fail
    int32_t peek_calls = 0;

    memory_input();
    bufstream* get() { return &bs; }
    // Appends bytes and calls the input's aux_message with AUX_PACKET_INFO and size n.
    int32_t feed(const uint8_t* data, size_t n);
    int32_t feed(const bytes& b) { return feed(b.data(), b.size()); }
};

bytes read_file(const std::string& path);

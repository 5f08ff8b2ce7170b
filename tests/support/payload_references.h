// What ffmpeg extracted from the fixtures (data/*_references.txt): one line
// per stream with its file, index, id (hex, N/A for an elementary stream),
// codec, payload size, CRC-32 (hex) and first pts (90 kHz), against which a
// test checks what the library delivers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_host.h"

struct payload_reference {
    std::string file;
    int index = 0;
    uint32_t id = 0;
    std::string codec;
    size_t size = 0;
    uint32_t crc = 0;
    int64_t pts90 = -1;
};

// Every line of the references file at path ('#' lines are comments).
std::vector<payload_reference> read_payload_references(const std::string& path);

// The CRC-32 of zlib (and of ffmpeg's references).
uint32_t crc32(const bytes& data);

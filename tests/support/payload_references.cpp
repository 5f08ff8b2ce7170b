/*
 * Parses whitespace-separated reference lines into records and computes the reflected, zlib-style
 * CRC-32.
 */
#include "support/payload_references.h"

#include <fstream>
#include <sstream>

std::vector<payload_reference> read_payload_references(const std::string& path) {
    std::vector<payload_reference> refs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        payload_reference r;
        std::string id, crc;
        s >> r.file >> r.index >> id >> r.codec >> r.size >> crc >> r.pts90;
        // An empty or non-hex field makes stoul throw, so a line cut off before its CRC ends the
        // read with an exception.
        r.id = id == "N/A" ? 0 : uint32_t(std::stoul(id, nullptr, 16));
        r.crc = uint32_t(std::stoul(crc, nullptr, 16));
        refs.push_back(r);
    }
    return refs;
}

uint32_t crc32(const bytes& data) {
    uint32_t crc = 0xffffffffu;
    for (uint8_t b : data) {
        crc ^= b;
        // 0u - (crc & 1) is all ones or zero, which applies the polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

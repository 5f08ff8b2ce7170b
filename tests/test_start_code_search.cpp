// The start code and marker searches against the plain definition, on
// buffers made mostly of 00 and 01 bytes (where prefixes overlap and cut
// ones are common) and on every sub-range of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "demux/start_code.h"

namespace {

int32_t naive_prefix(const uint8_t* from, const uint8_t* to) {
    for (const uint8_t* q = from; q + 3 < to; ++q)
        if (q[0] == 0 && q[1] == 0 && q[2] == 1) return int32_t(q - from);
    return -1;
}

int32_t naive_marker(const uint8_t* from, int32_t limit, uint8_t id) {
    for (int32_t j = 0; j < limit; ++j)
        if (from[j] == 0 && from[j + 1] == 0 && from[j + 2] == 1 && from[j + 3] == id) return j;
    return -1;
}

}  // namespace

TEST(StartCodeSearch, AgreesWithThePlainDefinitionOnEveryRange) {
    std::mt19937 random(12345);
    const uint8_t alphabet[] = {0, 0, 0, 1, 1, 0xe0, 0x47, 0xff};
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> buffer(40 + round % 7);
        for (uint8_t& b : buffer) b = alphabet[random() % sizeof alphabet];
        const uint8_t* data = buffer.data();
        const int32_t n = int32_t(buffer.size());
        for (int32_t from = 0; from < n; ++from) {
            for (int32_t to = from; to <= n; ++to) {
                ASSERT_EQ(find_prefix(data + from, data + to), naive_prefix(data + from, data + to))
                    << "round " << round << " range " << from << ".." << to;
                int32_t limit = to - from - 3;  // offsets whose four bytes lie in the range
                ASSERT_EQ(find_marker(data + from, limit, 0xe0), naive_marker(data + from, limit, 0xe0))
                    << "round " << round << " range " << from << ".." << to;
            }
        }
    }
}

TEST(StartCodeSearch, CodesAtTheEdgesOfTheRange) {
    const struct {
        std::vector<uint8_t> bytes;
        int32_t prefix;  // expected find_prefix over the whole buffer
    } cases[] = {
        {{0, 0, 1, 0xba}, 0},           // a code filling the range
        {{0, 0, 1}, -1},                // its fourth byte is missing
        {{0, 0, 0, 1, 0xe0}, 1},        // overlapping zeros
        {{0xff, 0, 0, 1, 0xe0, 0}, 1},  // one byte in
        {{1, 0, 1, 0, 0, 1}, -1},       // the last prefix is cut
        {{0, 1, 0, 0, 1, 0xc0}, 2},
    };
    for (const auto& c : cases) {
        const uint8_t* d = c.bytes.data();
        EXPECT_EQ(find_prefix(d, d + c.bytes.size()), c.prefix);
    }
}

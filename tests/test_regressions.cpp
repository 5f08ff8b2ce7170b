// Every input that once broke a fuzz target (tests/data/regressions/<target>/),
// and every media fixture, replayed through the same calls as the fuzz targets
// (fuzz/fuzz_targets.h). A broken promise aborts the test; the sanitizer build
// of scripts/test.sh catches reads and writes outside buffers and leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/fuzz_targets.h"
#include "support/hang_guard.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

const std::string DATA = MPGDMUX_TEST_DATA;
const std::string DVD = DATA + "/fuzz_dvd";

std::vector<std::string> files_in(const std::string& folder, const std::vector<std::string>& extensions = {}) {
    std::vector<std::string> out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".md" || ext == ".sh" || ext == ".txt") continue;
        if (!extensions.empty() && std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
        out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<std::string> MEDIA = {".mpg", ".vob", ".ts", ".m2ts", ".m1v", ".m2v", ".h264",
                                         ".mp2", ".mp3", ".ac3", ".adts", ".wav", ".pva"};

template <typename Run>
size_t replay(const std::vector<std::string>& inputs, Run run) {
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        bytes input = read_file(path);
        run(input.data(), input.size());
    }
    return inputs.size();
}

TEST(Regressions, OpenTargetInputs) {
    std::vector<std::string> inputs = files_in(DATA, MEDIA);
    for (const std::string& f : files_in(DATA + "/regressions/open")) inputs.push_back(f);
    EXPECT_GT(replay(inputs, fuzz::run_open), 10u);
}

TEST(Regressions, StreamModeTargetInputs) {
    std::vector<std::string> inputs = files_in(DATA, MEDIA);
    for (const std::string& f : files_in(DATA + "/regressions/stream_mode")) inputs.push_back(f);
    EXPECT_GT(replay(inputs, fuzz::run_stream_mode), 10u);
}

TEST(Regressions, IndexTargetInputs) {
    std::vector<std::string> inputs = files_in(DATA, {".ts", ".m2ts"});
    for (const std::string& f : files_in(DATA + "/regressions/index")) inputs.push_back(f);
    EXPECT_GE(replay(inputs, fuzz::run_index), 2u);
}

TEST(Regressions, DvdTargetInputs) {
    std::vector<std::string> inputs = files_in(DVD, {".ifo"});
    for (const std::string& f : files_in(DATA + "/regressions/dvd")) inputs.push_back(f);
    EXPECT_GE(replay(inputs, [](const uint8_t* d, size_t n) { fuzz::run_dvd(d, n, DVD); }), 3u);
}

TEST(Regressions, MzlTargetInputs) {
    std::vector<std::string> inputs = files_in(DATA + "/regressions/mzl");
    size_t n = replay(inputs, [](const uint8_t* d, size_t s) { fuzz::run_mzl(d, s, DVD, DATA); });
    // The last five name a FIFO (f.mpg), a folder (g.mpg), a device (z.mpg), the
    // list itself and another list: a blocking open of the FIFO ends the test.
    hang_guard guard;
    const std::string lists[] = {
        "DZMP\na.mpg;\nb.mpg;\n",  "DZMP\nc.mpg;\na.mpg;\n",    "DZMP\nd.ts;\nd.ts;\n",
        "DZMP\ne.m2ts;\nd.ts;\n",  "DZMP\na.mpg",                "DZMP\na.mpg;\nf.mpg;\n",
        "DZMP\ng.mpg;\n",          "DZMP\na.mpg;\nz.mpg;\n",    "DZMP\na.mpg;\nfuzz.mzl;\n",
        "DZMP\nc.mpg;\nother.MZL;\n",
    };
    for (const std::string& list : lists) {
        SCOPED_TRACE(list);
        fuzz::run_mzl(reinterpret_cast<const uint8_t*>(list.data()), list.size(), DVD, DATA);
        ++n;
    }
    EXPECT_GE(n, 10u);
}

}  // namespace

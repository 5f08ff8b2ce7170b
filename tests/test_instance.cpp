// Instance creation and release: resource lookup, defaults, settings copy, splitter buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "support/test_host.h"

namespace {

// Creates instances with mpegDemuxNew against a test_host, which supplies the callbacks, counts
// live blocks and collects error texts, and releases them with mpegDemuxFree. Creation looks up
// its callbacks, takes its memory through them, copies the settings and, for a split source, adds
// a splitter buffer of two more blocks. A creation that fails must return null and leave the host
// with no live block. looked_up carries the names from recording_lookup to the order test.
std::vector<std::string> looked_up;

// The temporary test_host only supplies the lookup function. The caller's user pointer is passed
// on unchanged.
mpgdmux_resource recording_lookup(void* user, const char* name) {
    looked_up.push_back(name);
    return test_host{}.lookup()(user, name);
}

mpgdmux_resource empty_lookup(void*, const char*) { return nullptr; }

TEST(Instance, LooksUpTheSixResourcesInOrder) {
    test_host host;
    // The vector outlives a single test run, so names left by an earlier run in the same process
    // would break the comparison.
    looked_up.clear();
    mpgdmux_settings s = host.system_files();
    mpgdmux_instance* inst = mpegDemuxNew(recording_lookup, &host, &s);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(looked_up, (std::vector<std::string>{"malloc_ex", "free_ex", "err_printf_ex", "wrn_printf_ex",
                                                    "inf_printf_ex", "prg_printf_ex"}));
    EXPECT_EQ(host.live_blocks(), 1u);  // the instance itself comes from the host
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
    EXPECT_TRUE(host.errors.empty());
}

TEST(Instance, NullLookupOrMissingResourcesUseDefaults) {
    mpgdmux_settings s;
    std::memset(&s, 0, sizeof s);
    // Covers both ways to have no resources: no lookup function, and one that answers null for
    // whatever name it is asked.
    for (mpgdmux_resource_lookup lookup : {mpgdmux_resource_lookup(nullptr), mpgdmux_resource_lookup(empty_lookup)}) {
        mpgdmux_instance* inst = mpegDemuxNew(lookup, nullptr, &s);
        ASSERT_NE(inst, nullptr);
        // Defaults: silent sinks and a progress sink that says "go on".
        inst->err_printf_ex(inst->user, "ignored %d", 1);
        EXPECT_EQ(inst->prg_printf_ex(inst->user, 5, "index %d percent complete", 5), 0);
        mpegDemuxFree(inst);
    }
    // A null lookup with a null settings record fails silently.
    EXPECT_EQ(mpegDemuxNew(nullptr, nullptr, nullptr), nullptr);
}

TEST(Instance, NullSettingsReportsOnceAndReleases) {
    test_host host;
    EXPECT_EQ(mpegDemuxNew(host.lookup(), &host, nullptr), nullptr);
    EXPECT_EQ(host.error_texts(), std::vector<std::string>{"Invalid settings parameter"});
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(Instance, SettingsAreCopiedAtCreation) {
    test_host host;
    mpgdmux_settings s = host.system_files();
    s.dvd_title = 3;
    s.probe_size_mib = 7;
    mpgdmux_instance* inst = host.create(s);
    ASSERT_NE(inst, nullptr);
    // Changing the caller's record after creation shows whether the instance kept a copy or a
    // reference.
    s.dvd_title = 9;
    s.probe_size_mib = 1;
    EXPECT_EQ(inst->settings.dvd_title, 3);
    EXPECT_EQ(inst->settings.probe_size_mib, 7);
    EXPECT_EQ(inst->user, &host);
    mpegDemuxFree(inst);
}

TEST(Instance, SplitSourceGetsAOneMebibyteSplitterBuffer) {
    test_host host;
    mpgdmux_instance* inst = host.create(host.split(bytes(100, 0)));
    ASSERT_NE(inst, nullptr);
    ASSERT_NE(inst->splitter_buffer, nullptr);
    EXPECT_EQ(inst->splitter_buffer->capacity, 1048576);
    // That is -1048577. A window of 1048576 bytes from there ends at -2, before source position 0,
    // so no real position falls inside the new, unfilled buffer.
    EXPECT_EQ(inst->splitter_buffer->window_start, -1 - 1048576);
    EXPECT_EQ(host.live_blocks(), 3u);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(Instance, AllocationFailureSweep) {
    // Allocation 1 is the instance, 2 the splitter buffer record, 3 its data area.
    struct expectation {
        int64_t fail_at;
        std::vector<std::string> messages;
    };
    // A failed instance allocation gives no text. The two buffer failures give a pair: first the
    // block that could not be had, then the creation step that needed it.
    const std::vector<expectation> cases = {
        {1, {}},
        {2, {"Unable to allocate " + std::to_string(sizeof(read_buffer)) + " bytes for stream buffer",
             "Unable to create a splitter buffer"}},
        {3, {"Unable to allocate 1048576 bytes for file buffer", "Unable to create a splitter buffer"}},
    };
    for (const auto& c : cases) {
        test_host host;
        host.fail_at = c.fail_at;
        mpgdmux_instance* inst = host.create(host.split(bytes(10, 0)));
        EXPECT_EQ(inst, nullptr) << c.fail_at;
        EXPECT_EQ(host.error_texts(), c.messages) << c.fail_at;
        EXPECT_EQ(host.live_blocks(), 0u) << c.fail_at;
    }
    // Past the last allocation creation succeeds.
    test_host host;
    // Creation makes three allocations, so the fourth is not reached.
    host.fail_at = 4;
    mpgdmux_instance* inst = host.create(host.split(bytes(10, 0)));
    ASSERT_NE(inst, nullptr);
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(Instance, FreeOfNullIsHarmless) { mpegDemuxFree(nullptr); }

}  // namespace

// Opening and closing sources through the file-mode exports: the order of
// the checks and their messages, name classification, the probe window, the
// getters, allocation failures, and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/open_source.h"
#include "core/instance.h"
#include "support/catalogue_view.h"
#include "support/dvd_test_set.h"
#include "support/hang_guard.h"
#include "support/stream_builders.h"

namespace {

using strings = std::vector<std::string>;
// Drives the open, getter and close exports against a test_host that serves sources from memory or
// from real files, and compares results, error texts and live block counts. Most tests go through
// the opened fixture: add registers a source, mpegDemuxOpen or mpegDemuxOpenW builds the catalogue
// in the instance, the getters copy records out of it, and close clears it. Later tests repeat
// opens while failing one allocation after another, or feed damaged data. The rule throughout is
// that a failed open returns 1 and that freeing the instance leaves no block behind.
const std::string data_dir = MPGDMUX_TEST_DATA;

// Two packs, one with a video packet (0xE0) and one with an audio packet (0xC0): a small source
// that the probe accepts as a program stream.
bytes small_ps() {
    return concat({pack_header_mpeg2(), pes(0xE0, filled(100, 1)), pack_header_mpeg2(), pes(0xC0, filled(100, 2))});
}

// Owns a host and one instance on it. The destructor frees without closing first, so a test that
// ends with a source still open also checks that mpegDemuxFree releases it. The host is a member
// declared before the instance and so outlives the free.
struct opened {
    test_host host;
    mpgdmux_instance* inst = nullptr;
    explicit opened(const mpgdmux_settings* settings = nullptr) {
        mpgdmux_settings s = settings ? *settings : host.host_files(0);
        inst = host.create(s);
    }
    void add(const std::string& name, const bytes& data) {
        host.files[name] = data;
        // The size goes into the instance's own settings, because the caller's record was copied
        // at creation. There is one size for the host's files, so the last add decides it. Tests
        // that need a second file without changing the size write to host.files directly.
        inst->settings.source_size = int64_t(data.size());
    }
    ~opened() {
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
    }
};

TEST(FileApi, NullInstanceFailsSilently) {
    file_info_struct f;
    program_info_struct p;
    stream_info_struct s;
    const uint16_t wide[] = {'a', 0};
    EXPECT_EQ(mpegDemuxOpen(nullptr, 0, "a"), 1);
    EXPECT_EQ(mpegDemuxOpenW(nullptr, 0, wide), 1);
    EXPECT_EQ(mpegDemuxGetFileInfo(nullptr, &f), 1);
    EXPECT_EQ(mpegDemuxGetProgramInfo(nullptr, &p, 0), 1);
    EXPECT_EQ(mpegDemuxGetStreamInfo(nullptr, &s, 0, 0), 1);
    mpegDemuxClose(nullptr);
}

TEST(FileApi, StreamingModeRefusesEverythingButClose) {
    opened o;
    o.inst->streaming_mode = 1;
    file_info_struct f;
    program_info_struct p;
    stream_info_struct s;
    const uint16_t wide[] = {'a', 0};
    // The null name here, and the null record two calls below, would earn their own messages.
    // Getting the streaming message instead shows that the mode is checked before the parameters.
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, nullptr), 1);
    EXPECT_EQ(mpegDemuxOpenW(o.inst, 0, wide), 1);
    EXPECT_EQ(mpegDemuxGetFileInfo(o.inst, nullptr), 1);
    EXPECT_EQ(mpegDemuxGetProgramInfo(o.inst, &p, 0), 1);
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 0, 0), 1);
    EXPECT_EQ(o.host.error_texts(), strings(5, "Not allowed in streaming mode"));
    // Close also leaves streaming mode, so the getter call that follows gets past the mode check
    // and stops at the next one, that no file is open.
    mpegDemuxClose(o.inst);
    EXPECT_EQ(o.inst->streaming_mode, 0);
    o.host.errors.clear();
    EXPECT_EQ(mpegDemuxGetFileInfo(o.inst, &f), 1);
    EXPECT_EQ(o.host.error_texts(), strings{"A file is not open"});
}

TEST(FileApi, NameChecks) {
    opened o;
    const uint16_t empty_wide[] = {0};
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, nullptr), 1);
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, ""), 1);
    EXPECT_EQ(mpegDemuxOpenW(o.inst, 0, nullptr), 1);
    EXPECT_EQ(mpegDemuxOpenW(o.inst, 0, empty_wide), 1);
    EXPECT_EQ(o.host.error_texts(), strings(4, "Invalid filename parameter"));
}

TEST(FileApi, LongestNamesAreAcceptedOneMoreIsRefused) {
    opened o;
    std::string longest(32767, 'n');
    o.add(longest, small_ps());
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, longest.c_str()), 0);
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(o.host.errors.empty()) << o.host.error_texts().front();
    mpegDemuxClose(o.inst);

    std::string too_long(32768, 'n');
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, too_long.c_str()), 1);
    std::vector<uint16_t> wide(32767, 'n');
    wide.push_back(0);
    EXPECT_EQ(mpegDemuxOpenW(o.inst, 0, wide.data()), 0);  // the host's open_w sees the same 32,767 'n'
    mpegDemuxClose(o.inst);
    // Overwrites the terminator with one more character and appends a new terminator, which makes
    // the name 32,768 characters long, one over the limit.
    wide.back() = 'n';
    wide.push_back(0);
    EXPECT_EQ(mpegDemuxOpenW(o.inst, 0, wide.data()), 1);
    EXPECT_EQ(o.host.error_texts(), strings(2, "Unable to handle filename length"));
}

TEST(FileApi, SplitSourceIgnoresTheNarrowNameOnly) {
    test_host host;
    bytes data = small_ps();
    mpgdmux_instance* inst = host.create(host.split(data));
    ASSERT_EQ(mpegDemuxOpen(inst, 0, nullptr), 0);
    file_info_struct f;
    ASSERT_EQ(mpegDemuxGetFileInfo(inst, &f), 0);
    // The unary plus makes a temporary copy of the field. The records are packed, and gtest takes
    // its arguments by reference, which a packed field may not allow.
    EXPECT_EQ(+(f.file_size), int64_t(data.size()));
    EXPECT_EQ(+(f.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(inst->segment_count, 1);
    // Closed first, so that the refusal below comes from the null wide name and not from a source
    // that is still open.
    mpegDemuxClose(inst);
    EXPECT_EQ(mpegDemuxOpenW(inst, 0, nullptr), 1);
    EXPECT_EQ(host.error_texts(), strings{"Invalid filename parameter"});
    mpegDemuxFree(inst);
    EXPECT_EQ(host.live_blocks(), 0u);
}

TEST(FileApi, GetterChecksInOrder) {
    opened o;
    file_info_struct f;
    program_info_struct p;
    stream_info_struct s;
    // Nothing is open yet, but the null records are reported first: the parameter check comes
    // before the open check.
    EXPECT_EQ(mpegDemuxGetFileInfo(o.inst, nullptr), 1);
    EXPECT_EQ(mpegDemuxGetProgramInfo(o.inst, nullptr, 0), 1);
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, nullptr, 0, 0), 1);
    EXPECT_EQ(mpegDemuxGetFileInfo(o.inst, &f), 1);
    EXPECT_EQ(mpegDemuxGetProgramInfo(o.inst, &p, 0), 1);
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 0, 0), 1);
    EXPECT_EQ(o.host.error_texts(),
              (strings{"Invalid file_info_struct paramater", "Invalid program_info_struct paramater",
                       "Invalid stream_info_struct paramater", "A file is not open", "A file is not open",
                       "A file is not open"}));

    o.host.errors.clear();
    o.host.files["two.ts"] = read_file(data_dir + "/ts_two_programs.ts");
    o.inst->settings.source_size = int64_t(o.host.files["two.ts"].size());
    ASSERT_EQ(mpegDemuxOpen(o.inst, 0, "two.ts"), 0);
    // A known pattern shows any write by a refused call. After both bad program numbers the record
    // must still match its copy byte for byte.
    std::memset(&p, 0x5A, sizeof p);
    program_info_struct untouched = p;
    // The source has programs 0 and 1, so 2 and -1 are the nearest numbers outside on either side.
    // The stream numbers below are tried the same way on program 1.
    EXPECT_EQ(mpegDemuxGetProgramInfo(o.inst, &p, 2), 1);
    EXPECT_EQ(mpegDemuxGetProgramInfo(o.inst, &p, -1), 1);
    EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0);
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 2, 0), 1);
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 1, 2), 1);
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 1, -1), 1);
    EXPECT_EQ(o.host.error_texts(),
              (strings{"Invalid program number 2, range is 0 .. 2", "Invalid program number -1, range is 0 .. 2",
                       "Invalid program number 2, range is 0 .. 2", "Invalid stream number 2, range is 0 .. 2",
                       "Invalid stream number -1, range is 0 .. 2"}));
    EXPECT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 1, 1), 0);
    EXPECT_EQ(+(s.pid), 259);
}

TEST(FileApi, ReservedBytesReadZero) {
    opened o;
    o.add("two.ts", read_file(data_dir + "/ts_m2ts_h264_ac3.m2ts"));
    ASSERT_EQ(mpegDemuxOpen(o.inst, 0, "two.ts"), 0);
    file_info_struct f;
    program_info_struct p;
    stream_info_struct s;
    // Filling the records with 0xEE first means that a zero found later was written by the getter
    // and was not there by chance.
    std::memset(&f, 0xEE, sizeof f);
    std::memset(&p, 0xEE, sizeof p);
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &f), 0);
    ASSERT_EQ(mpegDemuxGetProgramInfo(o.inst, &p, 0), 0);
    ASSERT_EQ(mpegDemuxGetStreamInfo(o.inst, &s, 0, 1), 0);
    EXPECT_EQ(bytes(f.reserved1, f.reserved1 + sizeof f.reserved1), bytes(sizeof f.reserved1, 0));
    EXPECT_EQ(bytes(f.reserved2, f.reserved2 + sizeof f.reserved2), bytes(sizeof f.reserved2, 0));
    EXPECT_EQ(bytes(p.reserved, p.reserved + sizeof p.reserved), bytes(sizeof p.reserved, 0));
    EXPECT_EQ(bytes(s.reserved, s.reserved + sizeof s.reserved), bytes(sizeof s.reserved, 0));
    EXPECT_EQ(+(p.private_indicator), 0);
}

TEST(FileApi, SecondOpenIsRefusedAndTheFirstStays) {
    opened o;
    o.add("a.mpg", small_ps());
    // Registered without add, so source_size stays that of a.mpg. The second open must be refused
    // before it touches the catalogue: type and size still describe the first file afterwards.
    o.host.files["b.ts"] = read_file(data_dir + "/ts_two_programs.ts");
    ASSERT_EQ(mpegDemuxOpen(o.inst, 0, "a.mpg"), 0);
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, "b.ts"), 1);
    EXPECT_EQ(o.host.error_texts(), strings{"A file is already open"});
    file_info_struct f;
    ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &f), 0);
    EXPECT_EQ(+(f.system_stream_type), SYSTEM_STREAM_PS);
    EXPECT_EQ(+(f.file_size), int64_t(small_ps().size()));
}

TEST(FileApi, CloseTwiceAndReopenAnotherFile) {
    opened o;
    o.add("a.mpg", small_ps());
    ASSERT_EQ(mpegDemuxOpen(o.inst, 0, "a.mpg"), 0);
    mpegDemuxClose(o.inst);
    // The second close finds nothing open and must neither fail nor report. The only error
    // expected below is the getter's.
    mpegDemuxClose(o.inst);
    file_info_struct f;
    EXPECT_EQ(mpegDemuxGetFileInfo(o.inst, &f), 1);
    EXPECT_EQ(o.host.error_texts(), strings{"A file is not open"});
    // Everything of the catalogue reads zero after close.
    const uint8_t* cat = reinterpret_cast<const uint8_t*>(&o.inst->file);
    EXPECT_EQ(bytes(cat, cat + sizeof o.inst->file), bytes(sizeof o.inst->file, 0));
    EXPECT_EQ(o.inst->segments, nullptr);

    bytes ts = read_file(data_dir + "/ts_two_programs.ts");
    o.add("b.ts", ts);
    ASSERT_EQ(mpegDemuxOpen(o.inst, 0, "b.ts"), 0);
    ASSERT_EQ(mpegDemuxGetFileInfo(o.inst, &f), 0);
    EXPECT_EQ(+(f.file_size), int64_t(ts.size()));
    EXPECT_EQ(o.inst->segment_count, 1);
    EXPECT_EQ(o.inst->segments[0].start, 0);
    // The last position is inclusive: a source of N bytes covers 0 to N - 1.
    EXPECT_EQ(o.inst->segments[0].last, int64_t(ts.size()) - 1);
}

TEST(FileApi, WideOpenThenNarrowOpenReadsTheNameAsNarrow) {
    opened o;
    o.add("a.mpg", small_ps());
    const uint16_t wide[] = {'a', '.', 'm', 'p', 'g', 0};
    ASSERT_EQ(mpegDemuxOpenW(o.inst, 0, wide), 0);
    EXPECT_EQ(o.inst->segments[0].wide, 1);
    mpegDemuxClose(o.inst);
    ASSERT_EQ(mpegDemuxOpen(o.inst, 0, "a.mpg"), 0);
    // The wide open set this flag on the same instance. If it stayed set, the narrow name would be
    // read as 16-bit characters.
    EXPECT_EQ(o.inst->wide_name, 0);
    EXPECT_EQ(o.inst->segments[0].wide, 0);
}

TEST(FileApi, FailedOpenLeavesNothingOpenAndCloseReleasesIt) {
    opened o;
    // A RIFF header of type WAVE followed by zeros matches none of the stream types, so the probe
    // runs to its end and gives up.
    o.add("w.wav", concat({{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, filled(100, 0)}));
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, "w.wav"), 1);
    EXPECT_EQ(o.host.error_texts(), strings{"Unknown file type"});
    EXPECT_EQ(o.inst->source_open, 0);
    EXPECT_NE(o.inst->segments, nullptr);  // kept until close or the next open
    // Opens again with no close in between, while the segments of the failed open are still held.
    // The block count in the destructor shows whether they were released.
    EXPECT_EQ(mpegDemuxOpen(o.inst, 0, "missing.mpg"), 1);
    mpegDemuxClose(o.inst);
    EXPECT_EQ(o.inst->segments, nullptr);
}

// The subpicture packet shows whether the name set dvd_substreams: with it
// the packet is a subpicture stream, without it private stream 1 as a whole.
TEST(Classification, VobSuffixIsExactAndCaseSensitive) {
    // The private packet (0xBD) starts with 0x20, the first DVD subpicture number. Read as a DVD
    // substream it is a subpicture; otherwise that byte is plain payload.
    bytes s = concat({pack_header_mpeg2(), pes(0xBD, concat({{0x20}, filled(60, 0)})), pack_header_mpeg2(),
                      pes(0xE0, filled(60, 0))});
    struct name_case {
        const char* name;
        int32_t first_kind;
    };
    // The suffix counts in all capitals or all small letters and only at the very end of the name,
    // so a.Vob and a.vob.mpg are treated as ordinary names.
    for (name_case c : {name_case{"a.VOB", STREAM_KIND_SUBPICTURE}, name_case{"a.vob", STREAM_KIND_SUBPICTURE},
                        name_case{"a.Vob", STREAM_KIND_OTHER}, name_case{"a.vob.mpg", STREAM_KIND_OTHER},
                        name_case{"noext", STREAM_KIND_OTHER}}) {
        open_options opt;
        opt.name = c.name;
        catalogue_view v = open_bytes(s, opt);
        ASSERT_EQ(v.result, 0) << c.name;
        EXPECT_EQ(+(v.stream(0, 0).stream_kind), c.first_kind) << c.name;
    }
}

TEST(Classification, IfoAndMzlNamesDoNotProbe) {
    for (const char* name : {"VTS_01_0.IFO", "video_ts.ifo", "list.mzl", "LIST.MZL"}) {
        opened o;
        // The content is a good program stream, which would open if it were probed. The failure,
        // without the probe's "Unknown file type", shows that the name alone chose the IFO or list
        // reader.
        o.add(name, small_ps());
        EXPECT_EQ(mpegDemuxOpen(o.inst, 0, name), 1) << name;
        for (const std::string& e : o.host.error_texts()) EXPECT_NE(e, "Unknown file type") << name;
        EXPECT_EQ(o.inst->source_open, 0);
    }
    // Near misses: a suffix that is not last, one with an extra character and one in mixed case.
    // These go to the probe, which accepts the same content.
    for (const char* name : {"a.ifo.mpg", "a.ifo2", "a.Ifo", "a.mzl.ts"}) {
        opened o;
        o.add(name, small_ps());
        EXPECT_EQ(mpegDemuxOpen(o.inst, 0, name), 0) << name;
    }
}

// A name of something other than a regular file (a FIFO with nobody at its
// other end, a directory, a device) fails the open at once with one message
// that names it, whatever role the name has: a single file, a VOB, an IFO
// file, an MZL list, or the VOB of a title set whose IFO is good. A blocking
// open of the FIFO would wait forever: the guard then ends the test.
TEST(NotRegularFiles, EveryNameTheLibraryOpensIsRefusedWithItsName) {
    hang_guard guard;
    const struct {
        const char* role;
        const char* name;  // the name that is not a regular file
        const char* open;  // the name given to the open
    } roles[] = {
        {"single file", "a.mpg", "a.mpg"},
        {"VOB", "a.VOB", "a.VOB"},
        {"IFO file", "VTS_01_0.IFO", "VTS_01_0.IFO"},
        {"MZL list", "list.mzl", "list.mzl"},
        {"VOB of a title set", "vts_01_1.vob", "VTS_01_0.IFO"},
    };
    const char* kinds[] = {"fifo", "directory", "device"};
    for (const auto& r : roles) {
        for (const char* kind : kinds) {
            for (const bool wide : {false, true}) {
                const std::string what = std::string(r.role) + ", " + kind + (wide ? ", wide" : "");
                dvd_test::scratch files;
                // Only the title set role opens a different name from the odd one. It gets a good
                // IFO with one title of one cell, so the refusal can only come from the VOB.
                if (std::string(r.name) != r.open) {
                    dvd_images::title_set ifo;
                    dvd_images::pgc title;
                    title.cells = {dvd_test::make_cell(0, 1, 5)};
                    ifo.titles = {title};
                    dvd_images::write_file(files.dir / r.open, ifo.build());
                }
                const std::string odd = files.path(r.name);
                if (std::string(kind) == "fifo") {
                    ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
                } else if (std::string(kind) == "directory") {
                    std::filesystem::create_directory(odd);
                } else {
                    // A link stands in for a device node, which an ordinary user may not create.
                    // Opening the name follows the link to the device.
                    std::filesystem::create_symlink("/dev/zero", odd);
                }
                test_host host;
                mpgdmux_instance* inst = host.create(host.system_files());
                const std::string name = files.path(r.open);
                // Widens byte by byte, which is right only while the scratch path is plain ASCII.
                const std::u16string wide_name(name.begin(), name.end());
                const int32_t result =
                    wide ? mpegDemuxOpenW(inst, 0, reinterpret_cast<const uint16_t*>(wide_name.c_str()))
                         : mpegDemuxOpen(inst, 0, name.c_str());
                EXPECT_EQ(result, 1) << what;
                // The text names the file that is not regular, with its full path, even where the
                // name given to the open was the IFO.
                EXPECT_EQ(host.error_texts(), strings{odd + " is not a regular file"}) << what;
                mpegDemuxFree(inst);
                EXPECT_EQ(host.live_blocks(), 0u) << what;
            }
        }
    }
}

TEST(ProbeWindow, FromTheSettings) {
    mpgdmux_settings s;
    std::memset(&s, 0, sizeof s);
    struct window_case {
        int32_t mib, mode;
        uint32_t bytes;
    };
    // A positive size wins over the mode and is multiplied by 1048576: 3 gives 3145728 even with
    // mode 5. With zero or a negative size the mode decides: 0 and 4 give 2 MiB, 5 and 7 give 100
    // MiB. The result is an unsigned 32-bit number, so 4096 MiB, exactly 2 to the power 32, comes
    // out as 0.
    for (window_case c : {window_case{0, 0, 2097152}, window_case{0, 4, 2097152}, window_case{0, 5, 104857600},
                          window_case{-3, 7, 104857600}, window_case{3, 5, 3145728}, window_case{1, 0, 1048576},
                          window_case{2047, 0, 2146435072u}, window_case{4096, 0, 0}}) {
        s.probe_size_mib = c.mib;
        s.stream_search_mode = c.mode;
        EXPECT_EQ(probe_window_bytes(s), c.bytes) << c.mib << " " << c.mode;
    }
}

TEST(ProbeWindow, BoundsTheScans) {
    // A bare video PES 2.5 MiB into the source: outside the default window.
    bytes data = concat({filled(2621440, 0x11), pes(0xE0, filled(100, 0)), filled(100, 0)});
    // The packet starts at 2621440, past the default window of 2097152 bytes but inside the
    // 3145728 of the second open. The first open still succeeds, with one program that has no
    // streams.
    catalogue_view small = open_bytes(data);
    ASSERT_EQ(small.result, 0);
    EXPECT_TRUE(small.programs[0].streams.empty());
    open_options o;
    o.probe_size_mib = 3;
    catalogue_view large = open_bytes(data, o);
    ASSERT_EQ(large.result, 0);
    ASSERT_EQ(large.programs[0].streams.size(), 1u);
    EXPECT_EQ(+(large.stream(0, 0).stream_id), 0xE0);
}

bytes map_ps() {
    // A map with a video entry and an AC-3 entry for the private stream, whose descriptor lists
    // are 3 and 6 bytes long. The list for the program as a whole is 3 bytes. The packs after the
    // map carry the two streams it announces.
    bytes map = program_stream_map({{0x02, 0xE0, {0x02, 0x01, 0x00}}, {0x81, 0xBD, {0x05, 0x04, 'A', 'C', '-', '3'}}},
                                   {0x0A, 0x01, 0x00});
    return concat({pack_header_mpeg2(), map, pack_header_mpeg2(), pes(0xE0, filled(100, 1)), pack_header_mpeg2(),
                   dvd_substream_pes(0x80, 1, 1, filled(100, 2))});
}

// Every allocation of an open fails in turn; each open fails cleanly or
// succeeds, and close leaves nothing allocated.
void allocation_sweep(const bytes& data, const char* name) {
    bool succeeded_without_failure = false;
    // Ends at the first k that the open does not reach, when there is no allocation left to fail.
    // The limit of 200 only stops a sweep that would not end, and the check after the loop reports
    // that case.
    for (int64_t k = 1; k < 200 && !succeeded_without_failure; ++k) {
        test_host host;
        host.files[name] = data;
        mpgdmux_instance* inst = host.create(host.host_files(int64_t(data.size())));
        ASSERT_NE(inst, nullptr);
        // Creating the instance has already used some allocations. Counting from here makes k = 1
        // the first allocation of the open itself.
        int64_t base = host.allocations;
        host.fail_at = base + k;
        int32_t r = mpegDemuxOpen(inst, 0, name);
        // The counter reached the chosen number, so the failure did happen. The open may still
        // succeed then, but if it fails it must have reported something.
        bool injected = host.allocations >= base + k;
        if (r != 0) {
            EXPECT_FALSE(host.errors.empty()) << "allocation " << k << " failed silently";
        }
        if (!injected) {
            EXPECT_EQ(r, 0);
            succeeded_without_failure = true;
        }
        mpegDemuxClose(inst);
        // Close must release whatever the open took, also after a failure halfway, and leave only
        // the instance.
        EXPECT_EQ(host.live_blocks(), 1u) << "allocation " << k;  // the instance
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
        EXPECT_EQ(host.foreign_frees, 0);
    }
    EXPECT_TRUE(succeeded_without_failure);
}

TEST(AllocationFailures, TransportStreamOpen) { allocation_sweep(read_file(data_dir + "/ts_m2ts_h264_ac3.m2ts"), "a.m2ts"); }
TEST(AllocationFailures, ProgramStreamOpen) { allocation_sweep(map_ps(), "a.mpg"); }

TEST(AllocationFailures, DescriptorCopyOfAProgramStreamMap) {
    // Allocations of an open: segment entry, name copy, probe scratch, read
    // buffer record and data, then the map's program descriptors.
    for (int64_t k = 1; k < 12; ++k) {
        test_host host;
        bytes data = map_ps();
        host.files["a.mpg"] = data;
        mpgdmux_instance* inst = host.create(host.host_files(int64_t(data.size())));
        host.fail_at = host.allocations + k;
        mpegDemuxOpen(inst, 0, "a.mpg");
        // The texts are copied before the free, so only those of the open are judged.
        strings e = host.error_texts();
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
        if (!e.empty() && e.front() == "Unable to allocate 3 bytes for a descriptor buffer") return;
    }
    ADD_FAILURE() << "the descriptor allocation was never reached";
}

// The probe's reader cannot be made: its own messages, and no "Unknown file type".
TEST(AllocationFailures, ProbeReaderBuffer) {
    strings seen;
    for (int64_t k = 1; k < 12; ++k) {
        test_host host;
        bytes data = small_ps();
        host.files["a.mpg"] = data;
        mpgdmux_instance* inst = host.create(host.host_files(int64_t(data.size())));
        host.fail_at = host.allocations + k;
        // Up to the reader's data block, an open cannot do without any of its allocations, so each
        // k tried has to fail.
        EXPECT_EQ(mpegDemuxOpen(inst, 0, "a.mpg"), 1);
        strings e = host.error_texts();
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
        // The whole list is compared, so a further message after these two would not match.
        if (e == strings{"Unable to allocate 1048576 bytes for file buffer", "Unable to create a bitstream buffer"}) return;
        // Kept only for the failure text, to show which messages came instead.
        seen.push_back(testing::PrintToString(e));
    }
    ADD_FAILURE() << testing::PrintToString(seen);
}

// Truncated and bit-flipped versions of every fixture open or fail cleanly.
TEST(DamagedFiles, TruncatedAndBitFlippedFixturesOpenOrFailCleanly) {
    const char* files[] = {"es_mp2_48k_192k.mp2", "es_mp3_22k_vbr.mp3", "es_aac.adts", "es_ac3_48k_192k.ac3",
                           "es_video.m1v",        "es_video.m2v",       "es_video.h264", "ts_two_programs.ts",
                           "ts_m2ts_h264_ac3.m2ts", "ps_dvd_ac3.vob",   "ps_mplex_dvd.vob", "ps_mpeg2_mp2.mpg",
                           "ps_mpeg1_ffmpeg.mpg", "ps_mpeg1_mplex.mpg"};
    // A fixed seed gives the same flips on each run, so a failing variant can be reproduced.
    std::mt19937 rng(2026);
    for (const char* file : files) {
        bytes original = read_file(data_dir + "/" + file);
        // An empty file must stop the test here: the flips below take a remainder by the file
        // size, which would then be a division by zero.
        ASSERT_FALSE(original.empty()) << file;
        std::vector<bytes> variants;
        // Lengths around the units a parser reads: nothing at all, a few bytes on either side of a
        // 4-byte start code, one byte less and one more than a 188-byte transport packet, and one
        // less than a 2048-byte sector. The clamp below keeps a short fixture from being read past
        // its end.
        for (size_t length : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(187), size_t(189),
                              size_t(2047), original.size() / 3, original.size() - 1})
            variants.push_back(bytes(original.begin(), original.begin() + long(std::min(length, original.size()))));
        for (int i = 0; i < 24; ++i) {
            bytes flipped = original;
            for (int j = 0; j < 8; ++j) {
                // Most flips land in the first few KiB, where the tables are.
                size_t range = (j & 1) ? flipped.size() : std::min<size_t>(flipped.size(), 4096);
                // Odd j picks a byte anywhere and even j one in the first 4096, so at least four
                // of the eight flips land near the start. Two flips can hit the same bit and
                // cancel out.
                flipped[rng() % range] ^= uint8_t(1u << (rng() % 8));
            }
            variants.push_back(flipped);
        }
        for (const bytes& v : variants) {
            test_host host;
            // The suffix has no meaning to the library, so the type is found from the damaged
            // content alone.
            host.files["f.bin"] = v;
            mpgdmux_instance* inst = host.create(host.host_files(int64_t(v.size())));
            int32_t r = mpegDemuxOpen(inst, 0, "f.bin");
            if (r == 0) {
                // Reads the whole catalogue through the getters, so that a damaged table which was
                // accepted is also walked. The program count must stay within 1 to 32.
                catalogue_view c = read_catalogue(inst);
                EXPECT_GE(+(c.file.num_programs), 1) << file;
                EXPECT_LE(+(c.file.num_programs), 32) << file;
            } else {
                // A refused source must say why: returning 1 without a message counts as a failure
                // here.
                EXPECT_FALSE(host.errors.empty()) << file;
            }
            mpegDemuxClose(inst);
            mpegDemuxFree(inst);
            EXPECT_EQ(host.live_blocks(), 0u) << file;
        }
    }
}

}  // namespace

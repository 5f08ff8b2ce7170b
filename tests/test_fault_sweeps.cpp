// Host faults over whole sessions of the public API, on real fixtures.
//  - Allocation sweeps: for every k, the k-th malloc_ex fails. Each run either
//    reports an error or gives exactly the result of the run without faults,
//    and leaves nothing allocated after close and free.
//  - Short reads (host and split reads that return fewer bytes than asked)
//    change nothing at all.
//  - Reads that stop early, or return 0, set the parser's error flag: the
//    packets read before the failure are delivered, later pushes fail until a
//    seek, and after a seek with the reads restored nothing is missing.
//  - Seeks that fail: mpegDemuxSeek reports 1 and the parser stays refused
//    until a seek succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

enum class source_mode { split, host_files, system_files };

const char* mode_name(source_mode m) {
    return m == source_mode::split ? "split" : m == source_mode::host_files ? "host files" : "system files";
}

std::string fixture_path(const std::string& name) { return std::string(MPGDMUX_TEST_DATA) + "/" + name; }

// One output's deliveries, with the record fields that do not depend on the
// host's buffers (copy delivery: data is always null).
struct delivered {
    bytes data;
    std::vector<packet_info> records;
};

bool same_record(const packet_info& a, const packet_info& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct session_result {
    bool created = false;
    int32_t open_result = -1;
    bool failed = false;  // some call of the session reported failure
    std::string catalogue;
    std::vector<delivered> outputs;
    int32_t last_push = 0;
};

std::string describe_catalogue(mpgdmux_instance* inst) {
    std::ostringstream out;
    file_info_struct file;
    if (mpegDemuxGetFileInfo(inst, &file) != 0) return "no file info";
    out << "type " << file.system_stream_type << " programs " << file.num_programs << " size " << file.file_size
        << " ts " << file.ts_packet_size << " es " << file.es_flags << "\n";
    for (int32_t p = 0; p < file.num_programs; ++p) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(inst, &program, p) != 0) return "no program info";
        out << " program " << program.program_number << " pmt " << program.pmt_pid << " streams " << program.num_streams
            << "\n";
        for (int32_t s = 0; s < program.num_streams; ++s) {
            stream_info_struct stream;
            if (mpegDemuxGetStreamInfo(inst, &stream, p, s) != 0) return "no stream info";
            out << "  type " << stream.stream_type << " kind " << stream.stream_kind << " pid " << stream.pid << " id "
                << int(stream.stream_id) << "/" << int(stream.substream_id) << " descriptors "
                << stream.descriptor_length << "\n";
        }
    }
    return out.str();
}

struct session_options {
    int32_t buffer_size = 0;  // parser read buffer (host files only; split sources share one buffer)
    int64_t max_pushes = 100000;
};

// New, open, catalogue, one parser with every stream in copy delivery pushed
// to the end, close, free.
class file_session {
public:
    file_session(test_host& host, source_mode mode, const bytes& file, const std::string& name)
        : host_(host), name_(name) {
        if (mode == source_mode::host_files) host.files[name] = file;
        settings_ = mode == source_mode::split        ? host.split(file)
                    : mode == source_mode::host_files ? host.host_files(int64_t(file.size()))
                                                      : host.system_files();
    }

    mpgdmux_settings& settings() { return settings_; }

    session_result run(const session_options& options = {}) {
        session_result r;
        mpgdmux_instance* inst = host_.create(settings_);
        r.created = inst != nullptr;
        if (!inst) {
            r.failed = true;
            return r;
        }
        r.open_result = mpegDemuxOpen(inst, 0, name_.c_str());
        if (r.open_result != 0) {
            r.failed = true;
        } else {
            r.catalogue = describe_catalogue(inst);
            push_all(inst, options, r);
        }
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        return r;
    }

private:
    void push_all(mpgdmux_instance* inst, const session_options& options, session_result& r) {
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        ps.buffer_size = options.buffer_size;
        int32_t parser = mpegDemuxNewParser(inst, &ps);
        if (parser == 0) {
            r.failed = true;
            return;
        }
        std::vector<std::unique_ptr<memory_output>> outs;
        file_info_struct file;
        mpegDemuxGetFileInfo(inst, &file);
        for (int32_t p = 0; p < file.num_programs; ++p) {
            program_info_struct program;
            mpegDemuxGetProgramInfo(inst, &program, p);
            for (int32_t s = 0; s < program.num_streams; ++s) {
                outs.push_back(std::make_unique<memory_output>());
                mpgdmux_stream_settings ss{p, s, outs.back()->get()};
                if (mpegDemuxAddStream(inst, parser, &ss) != 0) r.failed = true;
            }
        }
        if (mpegDemuxSeek(inst, parser, 0) != 0) r.failed = true;
        // A host pushes until the source ends (0) or the parser is at its end (2);
        // -1 is one step that failed or did not advance, and the host goes on.
        for (int64_t i = 0; i < options.max_pushes; ++i) {
            r.last_push = mpegDemuxPush(inst, parser);
            if (r.last_push == 0 || r.last_push == 2) break;
        }
        if (r.last_push != 0) r.failed = true;
        for (auto& o : outs) r.outputs.push_back({o->data, o->records});
        mpegDemuxFreeParser(inst, parser);
    }

    test_host& host_;
    std::string name_;
    mpgdmux_settings settings_;
};

// records: compare the packet_info records too. Elementary streams are cut
// into records by the read window, so only their bytes are compared when the
// reads differ.
void expect_same(const session_result& a, const session_result& b, const std::string& what, bool records = true) {
    EXPECT_EQ(a.open_result, b.open_result) << what;
    EXPECT_EQ(a.catalogue, b.catalogue) << what;
    ASSERT_EQ(a.outputs.size(), b.outputs.size()) << what;
    for (size_t i = 0; i < a.outputs.size(); ++i) {
        EXPECT_EQ(a.outputs[i].data, b.outputs[i].data) << what << ", output " << i;
        if (!records) continue;
        ASSERT_EQ(a.outputs[i].records.size(), b.outputs[i].records.size()) << what << ", output " << i;
        for (size_t j = 0; j < a.outputs[i].records.size(); ++j)
            EXPECT_TRUE(same_record(a.outputs[i].records[j], b.outputs[i].records[j]))
                << what << ", output " << i << ", record " << j;
    }
    EXPECT_EQ(a.last_push, b.last_push) << what;
}

// Fixtures from independent muxers, one per container family.
const char* const FILE_FIXTURES[] = {
    "ps_mpeg2_mp2.mpg", "ps_dvd_ac3.vob", "ps_mpeg1_ffmpeg.mpg", "ts_two_programs.ts",
    "ts_m2ts_h264_ac3.m2ts", "es_video.m2v", "es_ac3_48k_192k.ac3", "es_aac.adts",
};

// Runs one session without faults, then once for every k with the k-th
// allocation failing. Returns the number of allocations of the session.
// silent_open: the open may fail without a message (the DVD-Video cell
// table's own failures are silent).
int64_t run_allocation_sweep(const std::string& fixture, source_mode mode, const bytes& file,
                             const mpgdmux_settings* settings = nullptr, bool silent_open = false) {
    session_result reference;
    int64_t total;
    {
        test_host host;
        file_session session(host, mode, file, fixture);
        if (settings) session.settings() = *settings;
        reference = session.run();
        total = host.allocations;
        EXPECT_EQ(reference.open_result, 0) << fixture;
        EXPECT_EQ(reference.last_push, 0) << fixture;
        EXPECT_EQ(host.live_blocks(), 0u) << fixture;
    }
    for (int64_t k = 1; k <= total; ++k) {
        test_host host;
        host.fail_at = k;
        file_session session(host, mode, file, fixture);
        if (settings) session.settings() = *settings;
        session_result r = session.run();
        std::string what = fixture + " (" + mode_name(mode) + "), allocation " + std::to_string(k) + " failing";
        EXPECT_EQ(host.live_blocks(), 0u) << what;
        EXPECT_EQ(host.foreign_frees, 0) << what;
        if (!r.created && k == 1) {
            EXPECT_TRUE(host.errors.empty()) << what << ": no sink is known before the instance exists";
        } else if (r.failed) {
            if (!(silent_open && r.open_result == 1)) {
                EXPECT_FALSE(host.errors.empty()) << what << ": a failure without a message";
            }
        } else {
            expect_same(r, reference, what + " reported success");
        }
    }
    return total;
}

TEST(FaultSweeps, EveryAllocationOfAFileSessionMayFail) {
    for (const char* fixture : FILE_FIXTURES)
        for (source_mode mode : {source_mode::split, source_mode::host_files}) {
            bytes file = read_file(fixture_path(fixture));
            ASSERT_FALSE(file.empty()) << fixture;
            int64_t total = run_allocation_sweep(fixture, mode, file);
            EXPECT_GE(total, 3) << fixture << ": instance, source and parser allocations expected";
        }
}

// The transport stream probe copies descriptors from the PMT; when such a copy
// cannot be allocated, the open fails with the allocation message, instead of
// a fallback scan cataloguing the PIDs without their PMT.
TEST(FaultSweeps, ADescriptorThatCannotBeAllocatedFailsTheOpen) {
    bytes file = read_file(fixture_path("ts_m2ts_h264_ac3.m2ts"));
    int hits = 0;
    for (int64_t k = 1; k < 40; ++k) {
        test_host host;
        host.fail_at = k;
        mpgdmux_instance* inst = host.create(host.split(file));
        if (!inst) continue;  // the splitter buffer's own allocations
        int32_t open = mpegDemuxOpen(inst, 0, nullptr);
        std::vector<std::string> formats = host.error_formats();
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        EXPECT_EQ(host.live_blocks(), 0u);
        if (std::find(formats.begin(), formats.end(), "Unable to allocate %d bytes for a descriptor buffer") ==
            formats.end())
            continue;
        ++hits;
        EXPECT_EQ(open, 1) << "allocation " << k;
        EXPECT_EQ(formats.back(), "Unknown file type") << "allocation " << k;
    }
    EXPECT_GE(hits, 1) << "the fixture's PMT carries descriptors";
}

TEST(FaultSweeps, ShortReadsChangeNothing) {
    for (const char* fixture : FILE_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        for (source_mode mode : {source_mode::split, source_mode::host_files}) {
            session_result reference;
            {
                test_host host;
                reference = file_session(host, mode, file, fixture).run();
                ASSERT_EQ(reference.open_result, 0) << fixture;
            }
            bool elementary = reference.catalogue.rfind("type 0 ", 0) == 0;
            for (int32_t limit : {1, 3, 187, 2047, 65537}) {
                test_host host;
                host.read_limit = limit;
                file_session session(host, mode, file, fixture);
                session_options options;
                options.buffer_size = 4096;  // host files: many refills, each one cut short
                session_result r = session.run(mode == source_mode::host_files ? options : session_options{});
                std::string what = std::string(fixture) + " (" + mode_name(mode) + "), reads of at most " +
                                   std::to_string(limit) + " bytes";
                if (mode == source_mode::host_files) {
                    // The reference for a 4 KiB buffer is a run with a 4 KiB buffer and whole reads.
                    test_host whole;
                    session_result ref4k = file_session(whole, mode, file, fixture).run(options);
                    expect_same(r, ref4k, what, !elementary);
                } else {
                    expect_same(r, reference, what, !elementary);
                }
                EXPECT_TRUE(host.errors.empty()) << what;
                EXPECT_EQ(host.live_blocks(), 0u) << what;
            }
        }
    }
}

// The catalogue, then one parser with every stream attached, for the tests
// that drive the parser themselves.
struct open_source {
    mpgdmux_instance* inst = nullptr;
    int32_t parser = 0;
    file_info_struct file{};
    std::vector<std::unique_ptr<memory_output>> outs;

    open_source(test_host& host, const mpgdmux_settings& settings, const std::string& name, int32_t buffer_size = 0) {
        inst = host.create(settings);
        if (!inst || mpegDemuxOpen(inst, 0, name.c_str()) != 0) return;
        mpegDemuxGetFileInfo(inst, &file);
        mpgdmux_parser_settings ps;
        std::memset(&ps, 0, sizeof ps);
        ps.buffer_size = buffer_size;
        parser = mpegDemuxNewParser(inst, &ps);
        for (int32_t p = 0; p < file.num_programs && parser; ++p) {
            program_info_struct program;
            mpegDemuxGetProgramInfo(inst, &program, p);
            for (int32_t s = 0; s < program.num_streams; ++s) {
                outs.push_back(std::make_unique<memory_output>());
                mpgdmux_stream_settings ss{p, s, outs.back()->get()};
                mpegDemuxAddStream(inst, parser, &ss);
            }
        }
        if (parser) mpegDemuxSeek(inst, parser, 0);
    }
    ~open_source() { finish(); }
    void finish() {
        if (!inst) return;
        mpegDemuxClose(inst);
        mpegDemuxFree(inst);
        inst = nullptr;
    }
    // Pushes until the source ends (0) or the parser is refused (1 several
    // times in a row: its error flag; a step of one byte also gives 1, but not
    // eight times in a row on these fixtures). -1 is one failed step; the host
    // goes on. Returns the last result.
    int32_t push_until_stuck(int64_t max_pushes = 100000) {
        int32_t r = 0, ones = 0;
        for (int64_t i = 0; i < max_pushes; ++i) {
            r = mpegDemuxPush(inst, parser);
            if (r == 0 || r == 2) return r;
            ones = r == 1 ? ones + 1 : 0;
            if (ones == 8) return 1;
        }
        return r;
    }
    std::vector<delivered> take() {
        std::vector<delivered> d;
        for (auto& o : outs) {
            d.push_back({o->data, o->records});
            o->data.clear();
            o->records.clear();
        }
        return d;
    }
};

bool is_prefix(const bytes& part, const bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// After a read failure at stop: what was delivered is a prefix of the full
// run, and no packet that lies well before the stop is missing.
void expect_prefix_with_nothing_lost(const std::vector<delivered>& part, const std::vector<delivered>& whole,
                                     int64_t stop, const std::string& what) {
    ASSERT_EQ(part.size(), whole.size()) << what;
    for (size_t i = 0; i < part.size(); ++i) {
        EXPECT_TRUE(is_prefix(part[i].data, whole[i].data)) << what << ", output " << i;
        size_t before = 0;  // records of the full run that end 4 KiB or more before the stop
        for (const packet_info& r : whole[i].records)
            if (r.payload_position + r.size + 4096 <= stop) ++before;
        EXPECT_GE(part[i].records.size(), before) << what << ", output " << i << ": packets read before the failure lost";
    }
}

const char* const DEMUX_FIXTURES[] = {"ps_mpeg2_mp2.mpg", "ps_dvd_ac3.vob", "ts_two_programs.ts", "es_video.m2v"};

std::string catalogue_of(mpgdmux_instance* inst) { return inst ? describe_catalogue(inst) : std::string(); }

TEST(FaultSweeps, SplitReadsThatStopEarlySetTheErrorFlagUntilASeek) {
    for (const char* fixture : DEMUX_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        std::vector<delivered> reference;
        std::string reference_catalogue;
        {
            test_host host;
            open_source src(host, host.split(file), fixture);
            ASSERT_NE(src.parser, 0) << fixture;
            ASSERT_EQ(src.push_until_stuck(), 0) << fixture;
            reference = src.take();
            reference_catalogue = catalogue_of(src.inst);
        }
        // The split source ends early from the start: the probe sees only the
        // first bytes (and the whole file fits into the splitter buffer, so a
        // stop after the open would never be read).
        for (int64_t stop : {int64_t(file.size() / 2), int64_t(file.size()) - 1000}) {
            std::string what = std::string(fixture) + ", split reads end at " + std::to_string(stop);
            test_host host;
            host.split_stop_at = stop;
            open_source src(host, host.split(file), fixture);
            ASSERT_NE(src.parser, 0) << what;
            bool same_catalogue = catalogue_of(src.inst) == reference_catalogue;
            if (stop > int64_t(file.size()) - 2000) {
                EXPECT_TRUE(same_catalogue) << what << ": all streams show up before the stop";
            }
            EXPECT_EQ(src.push_until_stuck(), 1) << what << ": a failed read is not the end of the source";
            EXPECT_EQ(mpegDemuxPush(src.inst, src.parser), 1) << what << ": the error flag refuses pushes";
            std::vector<delivered> part = src.take();
            if (same_catalogue) expect_prefix_with_nothing_lost(part, reference, stop, what);
            host.split_stop_at = -1;
            EXPECT_EQ(mpegDemuxSeek(src.inst, src.parser, 0), 0) << what;
            EXPECT_EQ(src.push_until_stuck(), 0) << what;
            std::vector<delivered> again = src.take();
            if (same_catalogue) {
                ASSERT_EQ(again.size(), reference.size()) << what;
                for (size_t i = 0; i < again.size(); ++i)
                    EXPECT_EQ(again[i].data, reference[i].data) << what << ": after the seek, output " << i;
            }
            src.finish();
            EXPECT_EQ(host.live_blocks(), 0u) << what;
        }
    }
}

// What an undisturbed run through the host file functions (4 KiB window) delivers.
void host_file_reference(const char* fixture, const bytes& file, std::vector<delivered>& reference) {
    test_host host;
    host.files[fixture] = file;
    open_source src(host, host.host_files(int64_t(file.size())), fixture, 4096);
    ASSERT_NE(src.parser, 0) << fixture;
    ASSERT_EQ(src.push_until_stuck(), 0) << fixture;
    reference = src.take();
}

TEST(FaultSweeps, HostReadsThatFailMidwaySetTheErrorFlagUntilASeek) {
    for (const char* fixture : DEMUX_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        std::vector<delivered> reference;
        ASSERT_NO_FATAL_FAILURE(host_file_reference(fixture, file, reference));
        for (int32_t pushes_before : {0, 5, 40}) {
            std::string what = std::string(fixture) + ", host reads return 0 after " + std::to_string(pushes_before) +
                               " pushes";
            test_host host;
            host.files[fixture] = file;
            open_source src(host, host.host_files(int64_t(file.size())), fixture, 4096);
            ASSERT_NE(src.parser, 0) << what;
            bool ended = false;
            for (int32_t i = 0; i < pushes_before && !ended; ++i) ended = mpegDemuxPush(src.inst, src.parser) == 0;
            if (ended) continue;  // the whole source fitted in those pushes
            host.fail_reads = true;
            int32_t r = src.push_until_stuck();
            std::vector<delivered> part = src.take();
            for (size_t i = 0; i < part.size(); ++i)
                EXPECT_TRUE(is_prefix(part[i].data, reference[i].data)) << what << ", output " << i;
            if (r != 0) {  // a push that needed no more bytes may have finished the source
                EXPECT_EQ(r, 1) << what;
                EXPECT_EQ(mpegDemuxPush(src.inst, src.parser), 1) << what << ": the error flag refuses pushes";
            }
            host.fail_reads = false;
            EXPECT_EQ(mpegDemuxSeek(src.inst, src.parser, 0), 0) << what;
            EXPECT_EQ(src.push_until_stuck(), 0) << what;
            std::vector<delivered> again = src.take();
            for (size_t i = 0; i < again.size(); ++i)
                EXPECT_EQ(again[i].data, reference[i].data) << what << ": after the seek, output " << i;
            src.finish();
            EXPECT_EQ(host.live_blocks(), 0u) << what;
        }
    }
}

TEST(FaultSweeps, FailingSeeksAreReportedByTheParserAndClearedByASeek) {
    for (const char* fixture : DEMUX_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        std::vector<delivered> reference;
        ASSERT_NO_FATAL_FAILURE(host_file_reference(fixture, file, reference));
        std::string what = std::string(fixture) + ", host seeks fail";
        test_host host;
        host.files[fixture] = file;
        open_source src(host, host.host_files(int64_t(file.size())), fixture, 4096);
        ASSERT_NE(src.parser, 0) << what;
        host.fail_seeks = true;
        size_t errors = host.errors.size();
        // The new parser holds no window, so this seek has to position the file.
        EXPECT_EQ(mpegDemuxSeek(src.inst, src.parser, int64_t(file.size() / 2)), 1) << what;
        EXPECT_EQ(host.errors.size(), errors) << what << ": a failed seek sets the error flag without a message";
        EXPECT_EQ(mpegDemuxPush(src.inst, src.parser), 1) << what << ": the error flag refuses pushes";
        host.fail_seeks = false;
        EXPECT_EQ(mpegDemuxSeek(src.inst, src.parser, 0), 0) << what;
        EXPECT_EQ(src.push_until_stuck(), 0) << what;
        std::vector<delivered> again = src.take();
        for (size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(again[i].data, reference[i].data) << what << ": after the seek, output " << i;
        src.finish();
        EXPECT_EQ(host.live_blocks(), 0u) << what;
    }
}

TEST(FaultSweeps, OpeningWithFailingSeeksOrReadsReportsOrMatches) {
    for (const char* fixture : FILE_FIXTURES) {
        bytes file = read_file(fixture_path(fixture));
        session_result reference;
        {
            test_host host;
            reference = file_session(host, source_mode::host_files, file, fixture).run();
        }
        for (int fault = 0; fault < 2; ++fault) {
            std::string what = std::string(fixture) + (fault ? ", every read returns 0" : ", every seek fails");
            test_host host;
            (fault ? host.fail_reads : host.fail_seeks) = true;
            session_result r = file_session(host, source_mode::host_files, file, fixture).run();
            EXPECT_EQ(host.live_blocks(), 0u) << what;
            if (r.failed) {
                EXPECT_FALSE(host.errors.empty()) << what << ": a failure without a message";
            } else {
                expect_same(r, reference, what + " reported success");
            }
            if (fault) {
                EXPECT_TRUE(r.failed) << what << ": nothing can be read, yet all succeeded";
            }
        }
    }
}

// Open a transport stream, build its index with picture classification and
// read every entry back.
struct index_result {
    bool created = false;
    bool failed = false;
    std::vector<std::vector<index_entry>> entries;  // per stream, in catalogue order
};

index_result run_index_session(test_host& host, const bytes& file) {
    index_result r;
    mpgdmux_instance* inst = host.create(host.split(file));
    r.created = inst != nullptr;
    if (!inst) {
        r.failed = true;
        return r;
    }
    if (mpegDemuxOpen(inst, 0, nullptr) != 0) {
        r.failed = true;
    } else {
        if (mpegDemuxCreateIndex(inst, 1) != 0) r.failed = true;
        file_info_struct file_info;
        mpegDemuxGetFileInfo(inst, &file_info);
        for (int32_t p = 0; p < file_info.num_programs; ++p) {
            program_info_struct program;
            mpegDemuxGetProgramInfo(inst, &program, p);
            for (int32_t s = 0; s < program.num_streams; ++s) {
                std::vector<index_entry> list(size_t(mpegDemuxGetIndexCount(inst, p, s)));
                for (size_t i = 0; i < list.size(); ++i)
                    EXPECT_EQ(mpegDemuxGetIndexEntry(inst, p, s, &list[i], uint32_t(i)), 0);
                r.entries.push_back(list);
            }
        }
    }
    mpegDemuxClose(inst);
    mpegDemuxFree(inst);
    return r;
}

TEST(FaultSweeps, EveryAllocationOfAnIndexBuildMayFail) {
    for (const char* fixture : {"ts_two_programs.ts", "ts_m2ts_h264_ac3.m2ts"}) {
        bytes file = read_file(fixture_path(fixture));
        index_result reference;
        int64_t total;
        {
            test_host host;
            reference = run_index_session(host, file);
            total = host.allocations;
            ASSERT_FALSE(reference.failed) << fixture;
            size_t entries = 0;
            for (const auto& list : reference.entries) entries += list.size();
            EXPECT_GT(entries, 0u) << fixture;
        }
        for (int64_t k = 1; k <= total; ++k) {
            std::string what = std::string(fixture) + ", index session, allocation " + std::to_string(k) + " failing";
            test_host host;
            host.fail_at = k;
            index_result r = run_index_session(host, file);
            EXPECT_EQ(host.live_blocks(), 0u) << what;
            EXPECT_EQ(host.foreign_frees, 0) << what;
            if (!r.created && k == 1) continue;
            if (r.failed) {
                EXPECT_FALSE(host.errors.empty()) << what << ": a failure without a message";
                // Entries recorded before the failure stay readable: each list is a prefix of the full one.
                for (size_t i = 0; i < r.entries.size() && i < reference.entries.size(); ++i) {
                    ASSERT_LE(r.entries[i].size(), reference.entries[i].size()) << what;
                    for (size_t j = 0; j < r.entries[i].size(); ++j)
                        EXPECT_EQ(std::memcmp(&r.entries[i][j], &reference.entries[i][j], sizeof(index_entry)), 0)
                            << what << ", stream " << i << ", entry " << j;
                }
            } else {
                ASSERT_EQ(r.entries.size(), reference.entries.size()) << what;
                for (size_t i = 0; i < r.entries.size(); ++i) {
                    ASSERT_EQ(r.entries[i].size(), reference.entries[i].size()) << what << " reported success";
                    EXPECT_EQ(std::memcmp(r.entries[i].data(), reference.entries[i].data(),
                                          r.entries[i].size() * sizeof(index_entry)),
                              0)
                        << what << " reported success";
                }
            }
        }
    }
}

// Runs fn with folder as the working directory: DVD-Video and MZL sources
// name their other files relative to the IFO or list file.
template <typename Fn>
void inside(const std::filesystem::path& folder, Fn fn) {
    std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    fn();
    std::filesystem::current_path(back);
}

TEST(FaultSweeps, EveryAllocationOfADvdTitleSetSessionMayFail) {
    struct dvd_case {
        const char* ifo;
        int32_t menu;
    };
    for (const dvd_case& c : {dvd_case{"VTS_01_0.IFO", 0}, dvd_case{"VTS_01_0.IFO", 1}, dvd_case{"VIDEO_TS.IFO", 0}}) {
        inside(fixture_path("fuzz_dvd"), [&] {
            test_host host;
            mpgdmux_settings settings = host.system_files();
            settings.dvd_menu = c.menu;
            std::string what = std::string(c.ifo) + (c.menu ? " (menus)" : " (titles)");
            SCOPED_TRACE(what);
            int64_t total = run_allocation_sweep(c.ifo, source_mode::system_files, {}, &settings, true);
            EXPECT_GE(total, 5) << what << ": instance, IFO image, segments, reader, cells";
        });
    }
}

TEST(FaultSweeps, EveryAllocationOfAnMzlListSessionMayFail) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mpgdmux-sweep-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path folder = pattern;
    std::filesystem::copy_file(fixture_path("fuzz_dvd/vts_01_1.vob"), folder / "a.mpg",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(fixture_path("fuzz_dvd/video_ts.vob"), folder / "b.mpg",
                               std::filesystem::copy_options::overwrite_existing);
    {
        std::FILE* list = std::fopen((folder / "two.mzl").c_str(), "wb");
        ASSERT_NE(list, nullptr);
        std::fputs("DZMP\na.mpg;\nb.mpg;\n", list);
        std::fclose(list);
    }
    inside(folder, [&] {
        test_host host;
        mpgdmux_settings settings = host.system_files();
        int64_t total = run_allocation_sweep("two.mzl", source_mode::system_files, {}, &settings);
        EXPECT_GE(total, 5) << "instance, segment list, names, readers";
    });
    std::filesystem::remove_all(folder);
}

}  // namespace

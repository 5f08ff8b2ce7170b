// The segment list: files as one address space, opening, positioning, jumps,
// size updates, sleep and wake, in the three source modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/parser_state.h"
#include "support/input_rig.h"

namespace {

// Checks how files become one run of positions and how a parser moves through it. Each test builds
// a source from a list of sizes, creates the parser's reader, calls the function under test and
// compares the window with source_bytes, whose contents depend on the absolute position, so
// reading from the wrong place shows up. The rig's host counts opens, closes, seeks and reads, and
// its switches make the next allocation or seek fail. The order matters: a reader must exist
// before a seek, and a jump leaves the window empty until the next refill.
const source_mode FILE_MODES[] = {source_mode::system_files, source_mode::host_files};
// Split is kept apart because the split rigs here have a single source, while tests that loop over
// FILE_MODES may need two files to cross between.
const source_mode ALL_MODES[] = {source_mode::system_files, source_mode::host_files, source_mode::split};

// Each entry's last is inclusive: sizes 100 and 50 give 0 to 99 and 100 to 149, with a total of
// 150. A new segment therefore starts at the sum of the sizes before it.
TEST(SegmentList, TwoFilesAreOneAddressSpace) {
    for (source_mode m : FILE_MODES) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {100, 50});
        ASSERT_EQ(rig.inst->segment_count, 2);
        EXPECT_EQ(rig.inst->segments[0].start, 0);
        EXPECT_EQ(rig.inst->segments[0].last, 99);
        EXPECT_EQ(rig.inst->segments[1].start, 100);
        EXPECT_EQ(rig.inst->segments[1].last, 149);
        EXPECT_EQ(rig.inst->total_size, 150);
        EXPECT_EQ(rig.inst->segments[0].wide, 0);
        EXPECT_STREQ(static_cast<const char*>(rig.inst->segments[1].name), rig.names[1].c_str());

        const struct {
            int64_t position;
            // -1 means that no segment holds the position. 150 is the first position past the end,
            // so it is refused just like -1.
            int32_t segment;
        } cases[] = {{0, 0}, {99, 0}, {100, 1}, {149, 1}, {150, -1}, {-1, -1}};
        for (const auto& c : cases) EXPECT_EQ(find_segment(rig.inst, c.position), c.segment) << c.position;
        EXPECT_TRUE(rig.host.errors.empty());
    }
}

TEST(SegmentList, PositionInSecondFileOpensItAtItsStart) {
    for (source_mode m : FILE_MODES) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {100, 50});
        ASSERT_EQ(rig.make_parser(64), 0);
        seek_parser(rig.inst, rig.parser, 100);
        EXPECT_EQ(rig.parser->error, 0);
        EXPECT_EQ(rig.parser->segment_index, 1);
        // The buffer has room for 64 bytes, but the second file has 50, so the window is cut at
        // the end of the file.
        EXPECT_EQ(rig.window(), source_bytes(100, 50));
        seek_parser(rig.inst, rig.parser, 97);  // back into the first file
        EXPECT_EQ(rig.parser->segment_index, 0);
        // Position 97 leaves three bytes in the first file. A window does not run on into the next
        // file; crossing over is a separate step, made by boundary_step.
        EXPECT_EQ(rig.window(), source_bytes(97, 3));
        if (m == source_mode::host_files) {
            // The three opens are the first file when the reader is created, the second for
            // position 100 and the first again for 97. Each change closes the file held before,
            // which makes two closes.
            EXPECT_EQ(rig.host.opens, 3);
            EXPECT_EQ(rig.host.closes, 2);
            EXPECT_EQ(rig.host.handles.size(), 1u);  // one file held at a time
        }
    }
}

// With one segment there is nothing to choose from, so position 500 in an 80-byte source neither
// reports an error nor changes the segment index. The later seek to 40 shows that the parser is
// still usable.
TEST(SegmentList, SingleSegmentNeverSearches) {
    for (source_mode m : ALL_MODES) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {80});
        ASSERT_EQ(rig.make_parser(32), 0);
        // Past the end: no "position in file list" search, only the file is positioned.
        seek_parser(rig.inst, rig.parser, 500);
        EXPECT_TRUE(rig.host.errors.empty());
        EXPECT_EQ(rig.parser->segment_index, 0);
        seek_parser(rig.inst, rig.parser, 40);
        EXPECT_EQ(rig.window(32), source_bytes(40, 32));  // a split source reads into its 1 MiB buffer
    }
}

// A failed add returns 1 whether or not it may report; the failure argument decides just the
// messages. The out-of-memory cases also name a file that does not exist, yet they expect the
// memory message, so the name is copied before the size is looked up.
TEST(SegmentList, AddSourceFileFailures) {
    struct failure_case {
        const char* what;
        bool wide;
        int32_t report;
        bool fail_alloc;
        std::vector<std::string> messages;
    };
    const failure_case cases[] = {
        {"missing narrow", false, 1, false, {"Unable to get the file size of file /nonexistent/x.mpg"}},
        {"missing wide", true, 1, false, {"Unable to get the file size of the input file"}},
        {"missing, quiet", false, 0, false, {}},
        {"no memory", false, 1, true, {"Unable to allocate memory for file name"}},
        {"no memory, quiet", true, 0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        input_rig rig(source_mode::system_files, {10});
        const char narrow[] = "/nonexistent/x.mpg";
        // sizeof counts the terminating zero, so the widened copy is terminated too. Widening
        // character by character is enough because the path is plain ASCII.
        uint16_t wide[sizeof narrow];
        for (size_t i = 0; i < sizeof narrow; ++i) wide[i] = uint16_t(narrow[i]);
        // Room for a second entry.
        segment_entry* grown = static_cast<segment_entry*>(host_alloc_zeroed(rig.inst, 2 * sizeof(segment_entry)));
        // The byte copy moves the first entry's name pointer into the new array. Only the old
        // array may be freed afterwards; freeing the name as well would leave the new entry
        // pointing at released memory.
        std::memcpy(grown, rig.inst->segments, sizeof(segment_entry));
        host_free(rig.inst, rig.inst->segments);
        rig.inst->segments = grown;
        // This comes after the larger array was allocated, so the allocation that fails is the
        // first one inside add_source_file.
        if (c.fail_alloc) rig.host.fail_at = rig.host.allocations + 1;
        const on_failure failure = c.report ? on_failure::report : on_failure::say_nothing;
        const name_form form = c.wide ? name_form::wide : name_form::narrow;
        EXPECT_EQ(add_source_file(rig.inst, c.wide ? static_cast<const void*>(wide) : narrow, form, failure), 1);
        EXPECT_EQ(rig.host.error_texts(), c.messages);
        // A failed add must leave no half-made entry: the count and the total still describe just
        // the first file of 10 bytes.
        EXPECT_EQ(rig.inst->segment_count, 1);
        EXPECT_EQ(rig.inst->total_size, 10);
    }
}

TEST(SegmentList, HostFileSizesComeFromTheSettings) {
    input_rig rig(source_mode::host_files, {30, 20});
    // The host announced each size; the host's files are never asked.
    EXPECT_EQ(rig.inst->segments[0].size, 30);
    EXPECT_EQ(rig.inst->segments[1].size, 20);
    // No parser has been created yet, so an open here could only come from building the list.
    EXPECT_EQ(rig.host.opens, 0);
}

// Creating the reader opens the first segment, so a bad name shows up there and not when the list
// is built. Only a narrow name in system file mode appears in the message; the other cases get the
// general text.
TEST(SegmentList, OpenFailures) {
    struct open_case {
        source_mode mode;
        bool wide;
        std::string message;
    };
    const open_case cases[] = {
        {source_mode::system_files, false, "Unable to open file /nonexistent/gone.mpg"},
        {source_mode::system_files, true, "Unable to open input file"},
        {source_mode::host_files, false, "Unable to open input file"},
        {source_mode::host_files, true, "Unable to open input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(mode_name(c.mode)) + (c.wide ? " wide" : " narrow"));
        input_rig rig(c.mode, {10});
        // Replace the entry's name by one that does not exist (the size is known).
        segment_entry& e = rig.inst->segments[0];
        // The new name has to come from the same host allocator as the old one, because the entry
        // owns its name and the list's release frees it that way.
        host_free(rig.inst, e.name);
        const char gone[] = "/nonexistent/gone.mpg";
        if (c.wide) {
            auto* w = static_cast<uint16_t*>(host_alloc(rig.inst, 2 * sizeof gone));
            for (size_t i = 0; i < sizeof gone; ++i) w[i] = uint16_t(gone[i]);
            e.name = w;
        } else {
            e.name = host_alloc(rig.inst, sizeof gone);
            std::memcpy(e.name, gone, sizeof gone);
        }
        // The flag must match how the name was stored, since it tells the code that opens the file
        // whether to read 8-bit or 16-bit characters.
        e.wide = c.wide;
        EXPECT_EQ(rig.make_parser(32), 1);
        EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{c.message});
        // The reader's buffer was released with it (the rig checks that nothing stays).
    }
}

// The reader makes two allocations in order: the read_buffer record, then its data area of the
// requested size. Each failure gives its own message followed by the general one.
TEST(SegmentList, ReaderBufferFailures) {
    const struct {
        int64_t fail_offset;  // which allocation of the reader fails
        std::vector<std::string> messages;
    } cases[] = {
        {1, {"Unable to allocate 24 bytes for stream buffer", "Unable to create a bitstream buffer"}},
        {2, {"Unable to allocate 64 bytes for file buffer", "Unable to create a bitstream buffer"}},
    };
    for (const auto& c : cases) {
        input_rig rig(source_mode::host_files, {10});
        rig.host.fail_at = rig.host.allocations + c.fail_offset;
        EXPECT_EQ(rig.make_parser(64), 1);
        std::vector<std::string> expected = c.messages;
        // The 24 in the table is just a place holder: the record's size depends on the platform,
        // so the expected text is built from sizeof.
        if (c.fail_offset == 1)
            expected[0] = "Unable to allocate " + std::to_string(sizeof(read_buffer)) + " bytes for stream buffer";
        EXPECT_EQ(rig.host.error_texts(), expected);
        // The buffer is made before the file is opened, so a failed allocation leaves no file to
        // close.
        EXPECT_EQ(rig.host.opens, 0);
    }
}

TEST(SegmentList, HostFunctionsGetTheirContext) {
    input_rig rig(source_mode::host_files, {10});
    rig.inst->settings.host_io_context = &rig.host;  // the rig's host is the context
    ASSERT_EQ(rig.make_parser(16), 0);
    seek_parser(rig.inst, rig.parser, 2);
    // The window is 8 bytes, not 16, because the file has 10 bytes and the seek went to position
    // 2.
    EXPECT_EQ(rig.window(), source_bytes(2, 8));
    EXPECT_GE(rig.host.seeks, 1);
    EXPECT_GE(rig.host.reads, 1);
}

// A seek inside a window that already holds the target and 4 bytes after it
// reuses the window; anything else positions the file.
TEST(SegmentList, WindowReuseAtTheBoundaryBytes) {
    const struct {
        int64_t window_at;  // the window holds 32 bytes from here
        int64_t target;
        bool reused;
    } cases[] = {
        {0, 0, true},   {0, 27, true},  {0, 28, true},  // 28 + 4 = 32: the last target with 4 bytes after it
        {0, 29, false}, {0, 31, false}, {0, 32, false},
        {10, 10, true}, {10, 28, true}, {10, 29, false},  // bound is 28 (32 - 4), not 10 + 28
        {10, 9, false}, {10, 41, false},
        {40, 40, false},  // a window starting after 28 is never reused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window at " << c.window_at << ", target " << c.target);
        input_rig rig(source_mode::host_files, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        seek_parser(rig.inst, rig.parser, c.window_at);
        ASSERT_EQ(rig.parser->buffer->window_start, c.window_at);
        // Reuse is judged from the outside: if neither counter moves during the second seek, the
        // bytes came from the window already in memory.
        int32_t seeks = rig.host.seeks, reads = rig.host.reads;
        seek_parser(rig.inst, rig.parser, c.target);
        EXPECT_EQ(rig.host.seeks == seeks && rig.host.reads == reads, c.reused);
        // These checks hold for both outcomes, so a caller cannot tell a reused window from a
        // reloaded one by the parser's state.
        EXPECT_EQ(rig.parser->position, c.target);
        ASSERT_NE(rig.parser->cur, nullptr);
        EXPECT_EQ(*rig.parser->cur, source_byte(c.target));
        // After a seek no packet is open, so both ends sit at the read position and no byte counts
        // as payload until a header has been parsed.
        EXPECT_EQ(rig.parser->pes_end, rig.parser->cur);
        EXPECT_EQ(rig.parser->packet_end, rig.parser->cur);
    }
}

// An elementary stream has no packet headers, so everything in the window is payload. Both ends
// must follow window_end after a reload and after a reuse alike, or reading would stop to look for
// a header that does not exist.
TEST(SegmentList, ElementaryStreamPacketEndsAreTheWindowEnd) {
    input_rig rig(source_mode::host_files, {100});
    rig.inst->file.info.system_stream_type = SYSTEM_STREAM_ES;
    ASSERT_EQ(rig.make_parser(32), 0);
    for (int64_t target : {0, 5}) {  // a reload, then a reuse
        seek_parser(rig.inst, rig.parser, target);
        EXPECT_EQ(rig.parser->pes_end, rig.parser->window_end);
        EXPECT_EQ(rig.parser->packet_end, rig.parser->window_end);
    }
}

// A seek that cannot reuse the window and then cannot position the file
// leaves no stale bytes to reuse.
TEST(SegmentList, FailedSeekSetsErrorAndForgetsTheWindow) {
    const struct {
        source_mode mode;
        // 98 lies outside the first window of 32 bytes, so the seek cannot be answered from memory
        // and has to reach the source, where it fails.
        int64_t target;  // system files refuse a negative offset; the host's functions are told to fail
    } cases[] = {{source_mode::system_files, -5}, {source_mode::host_files, 98}, {source_mode::split, 98}};
    for (const auto& c : cases) {
        SCOPED_TRACE(mode_name(c.mode));
        input_rig rig(c.mode, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        seek_parser(rig.inst, rig.parser, 0);
        rig.host.fail_seeks = c.mode != source_mode::system_files;
        seek_parser(rig.inst, rig.parser, c.target);
        EXPECT_EQ(rig.parser->error, 1);
        // A negative start marks the window as holding nothing. Without it the next seek to 5
        // would pass the reuse test, as 5 is below the bound of 28, and would hand out bytes from
        // before the failure.
        EXPECT_LT(rig.parser->buffer->window_start, 0);
        EXPECT_EQ(rig.parser->cur, rig.parser->window_end);
        rig.host.fail_seeks = false;
        int32_t reads = rig.host.reads + rig.host.split_reads;
        seek_parser(rig.inst, rig.parser, 5);  // the old window held it, but it is gone
        EXPECT_EQ(rig.parser->error, 0);       // a seek clears the flags
        // The host's counters cover host and split reads; for system files the reload shows only
        // in the window's contents, checked next.
        if (c.mode != source_mode::system_files) {
            EXPECT_GT(rig.host.reads + rig.host.split_reads, reads);
        }
        EXPECT_EQ(rig.window(32), source_bytes(5, 32));
    }
}

TEST(SegmentList, SeekResetsTheDemuxState) {
    input_rig rig(source_mode::host_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    mpgdmux_parser* p = rig.parser;
    // Every field set here gets a value that differs from what a seek should leave, so a reset
    // that is dropped makes the matching check below fail.
    p->error = p->end_of_data = 1;
    p->progress[0].last_counter = 7;
    p->unbounded_pes = 0;
    p->packet_position = 9;
    p->pts = 99;
    p->handed_out = p->remaining = p->pes_payload_length = 3;
    p->unbounded_complete = 0;
    p->pending_code = 0x1B3;
    p->dvd.nav_buffer[1011] = 0x50;
    seek_parser(rig.inst, p, 10);
    EXPECT_EQ(p->error, 0);
    EXPECT_EQ(p->end_of_data, 0);
    // The counter, the packet position and the time stamp go back to -1 and not 0, because 0 could
    // be a real value for each of them.
    EXPECT_EQ(p->progress[0].last_counter, -1);
    EXPECT_EQ(p->unbounded_pes, 1);
    EXPECT_EQ(p->packet_position, -1);
    EXPECT_EQ(p->pts, -1);
    EXPECT_EQ(p->handed_out, 0);
    EXPECT_EQ(p->remaining, 0);
    EXPECT_EQ(p->pes_payload_length, 0);
    EXPECT_EQ(p->unbounded_complete, 1);
    EXPECT_EQ(p->pending_code, 0u);
    // Clearing the navigation data matters for DVD sources: flags left from the old place could
    // make boundary_step jump to another unit after the seek.
    EXPECT_EQ(p->dvd.nav_buffer[1011], 0);
}

// goto_position differs from seek_parser in that it returns a status, reports a position outside
// the list and leaves the reading to the next refill.
TEST(SegmentList, GotoPosition) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    // Into the second file: opened, positioned, the window emptied for the next read.
    EXPECT_EQ(goto_position(rig.inst, rig.parser, 120), 0);
    EXPECT_EQ(rig.parser->segment_index, 1);
    // The saved position counts from the start of the file, not of the list: 120 minus the
    // segment's start of 100 is 20.
    EXPECT_EQ(rig.parser->saved_file_position, 20);
    EXPECT_EQ(rig.parser->cur, rig.parser->window_end);
    refill_window(rig.inst, rig.parser, 0);
    // 30 bytes remain in the second file after position 120, fewer than the 32 the buffer could
    // take.
    EXPECT_EQ(rig.window(), source_bytes(120, 30));
    // Inside that window: no seek.
    int32_t seeks = rig.host.seeks;
    EXPECT_EQ(goto_position(rig.inst, rig.parser, 21 + 100), 0);
    EXPECT_EQ(rig.host.seeks, seeks);
    EXPECT_EQ(*rig.parser->cur, source_byte(121));
    // Nowhere.
    EXPECT_EQ(goto_position(rig.inst, rig.parser, 150), 1);
    EXPECT_EQ(rig.parser->error, 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to find position in file list"});
}

// A failed seek gives the return value and the error flag but no message, unlike a position that
// lies in no segment.
TEST(SegmentList, GotoPositionFailedSeek) {
    input_rig rig(source_mode::host_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    rig.host.fail_seeks = true;
    EXPECT_EQ(goto_position(rig.inst, rig.parser, 50), 1);
    EXPECT_EQ(rig.parser->error, 1);
    EXPECT_TRUE(rig.host.errors.empty());
}

// boundary_step returns 0 to go on, 1 for an error and 2 for the end of the data. The end also
// sets end_of_data, so later code can see it without the return value.
TEST(SegmentList, FileListBoundaryStep) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    mpgdmux_parser* p = rig.parser;
    // Setting the position directly stands in for reading up to that point. 99 is still the last
    // byte of the first file, so nothing changes; 100 is the first byte past it and opens the
    // second.
    p->position = 99;
    EXPECT_EQ(boundary_step(rig.inst, p), 0);
    EXPECT_EQ(p->segment_index, 0);
    p->position = 100;
    EXPECT_EQ(boundary_step(rig.inst, p), 0);
    EXPECT_EQ(p->segment_index, 1);
    p->position = 150;
    EXPECT_EQ(boundary_step(rig.inst, p), 2);
    EXPECT_EQ(p->end_of_data, 1);
}

TEST(SegmentList, FileListBoundaryStepOpenFailure) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    // The first file is already open, so removing the second goes unnoticed until the step across
    // the boundary tries to open it.
    rig.host.files.erase(rig.names[1]);
    rig.parser->position = 100;
    EXPECT_EQ(boundary_step(rig.inst, rig.parser), 1);
    EXPECT_EQ(rig.parser->error, 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to open input file"});
}

// DVD-Video cells over one 64 KiB file: cells [0, 8191], [8192, 16383] follow
// each other; the third starts at 32768 (a jump); the fourth follows it.
struct dvd_rig : input_rig {
    cell_entry cells[4];
    dvd_rig() : input_rig(source_mode::host_files, {65536}) {
        // The loop below fills in just the two positions, so the remaining fields of each entry
        // have to be zeroed first.
        std::memset(cells, 0, sizeof cells);
        const int64_t ranges[4][2] = {{0, 8191}, {8192, 16383}, {32768, 40959}, {40960, 49151}};
        for (int i = 0; i < 4; ++i) {
            cells[i].start_pos = ranges[i][0];
            cells[i].end_pos = ranges[i][1];
        }
        inst->dvd_title_set = 1;
        inst->cell_table = cells;
        inst->cell_count = 4;
    }
    // The cells are members of this struct, not host allocations. The base destructor runs after
    // they are gone, so the instance must let go of the table here, before its own cleanup could
    // touch it.
    ~dvd_rig() {
        inst->cell_table = nullptr;
        inst->cell_count = 0;
    }
};

TEST(SegmentList, DvdSeekFindsTheCell) {
    const struct {
        int64_t position;
        int32_t cell;
    } cases[] = {{0, 0}, {8191, 0}, {8192, 1}, {20000, 2}, {49151, 3}, {49152, 4}};
    for (const auto& c : cases) {
        dvd_rig rig;
        ASSERT_EQ(rig.make_parser(4096), 0);
        seek_parser(rig.inst, rig.parser, c.position);
        EXPECT_EQ(rig.parser->dvd.cell_index, c.cell) << c.position;
    }
}

TEST(SegmentList, DvdCellStepping) {
    dvd_rig rig;
    ASSERT_EQ(rig.make_parser(4096), 0);
    mpgdmux_parser* p = rig.parser;
    seek_parser(rig.inst, p, 8000);
    p->position = 8192;  // past cell 0, and cell 1 follows: no jump
    int32_t seeks = rig.host.seeks;
    EXPECT_EQ(boundary_step(rig.inst, p), 0);
    EXPECT_EQ(p->dvd.cell_index, 1);
    EXPECT_EQ(rig.host.seeks, seeks);
    p->position = 16384;  // past cell 1: cell 2 starts at 32768
    EXPECT_EQ(boundary_step(rig.inst, p), 0);
    EXPECT_EQ(p->dvd.cell_index, 2);
    EXPECT_EQ(p->position, 32768);
    // The jump moved the file but read nothing, so cur is not valid for the new place until this
    // refill.
    refill_window(rig.inst, p, 0);
    EXPECT_EQ(*p->cur, source_byte(32768));
    p->position = 49152;  // past the last cell
    // The index is moved on by hand from 2 to 3, so that this step finds the last cell finished
    // and no cell after it.
    p->dvd.cell_index = 3;
    EXPECT_EQ(boundary_step(rig.inst, p), 2);
    EXPECT_EQ(p->end_of_data, 1);
}

TEST(SegmentList, DvdSeekAfterTheLastCellEndsTheDataAtTheNextRead) {
    // The byte window and the bit reader load their data by separate paths, and both have to
    // notice the end.
    for (int32_t bit_mode : {0, 1}) {
        dvd_rig rig;
        ASSERT_EQ(rig.make_parser(4096, bit_mode), 0);
        seek_parser(rig.inst, rig.parser, 50000);
        EXPECT_EQ(rig.parser->dvd.cell_index, 4);
        // The seek's own first read (the window's refill, or the bit reader's
        // fill) is the next read, and finds the end.
        EXPECT_EQ(rig.parser->end_of_data, 1);
        EXPECT_EQ(rig.parser->error, 0);
    }
}

// The last VOBU of an interleaved unit points to the next unit of the angle.
TEST(SegmentList, DvdInterleavedUnitJump) {
    const struct {
        uint8_t flags;
        int32_t reading_dsi;
        int64_t position;
        bool jumps;
    } cases[] = {
        {0x50, 0, 2048 * 5 + 10, true},
        {0x40, 0, 2048 * 5 + 10, false},  // not the unit's end
        {0x10, 0, 2048 * 5 + 10, false},
        {0x50, 1, 2048 * 5 + 10, false},  // while the search information is being read
        {0x50, 0, 2048 * 5, false},       // not past ilvu_end yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " dsi " << c.reading_dsi);
        dvd_rig rig;
        // One cell covers the whole file, so that position 10250 is not also past the end of cell
        // 0, which would start an ordinary cell step.
        rig.cells[0].end_pos = 65535;
        rig.inst->cell_count = 1;
        ASSERT_EQ(rig.make_parser(4096), 0);
        mpgdmux_parser* p = rig.parser;
        seek_parser(rig.inst, p, 0);
        uint8_t* nav = p->dvd.nav_buffer;
        // The navigation bytes are written after the seek because a seek clears them.
        nav[1011] = c.flags;
        const uint8_t sector[4] = {0, 0, 0, 4};  // the navigation pack's sector
        const uint8_t next[4] = {0, 0, 0, 6};    // next unit: 6 sectors on
        std::memcpy(nav + 983, sector, 4);
        std::memcpy(nav + 1017, next, 4);
        p->dvd.reading_dsi = c.reading_dsi;
        p->dvd.ilvu_end = 2048 * 5;
        p->position = c.position;
        EXPECT_EQ(boundary_step(rig.inst, p), 0);
        if (c.jumps) {
            // The target is the pack's sector plus the distance, times the sector size: (4 + 6) *
            // 2048 = 20480. ilvu_end is then set one sector further, to 22528.
            EXPECT_EQ(p->position, 10 * 2048);
            EXPECT_EQ(p->dvd.ilvu_end, 10 * 2048 + 2048);
            refill_window(rig.inst, p, 0);
            EXPECT_EQ(*p->cur, source_byte(10 * 2048));
        } else {
            EXPECT_EQ(p->position, c.position);
        }
    }
}

TEST(SegmentList, DvdInterleavedJumpThatFailsEndsTheData) {
    dvd_rig rig;
    rig.cells[0].end_pos = 65535;
    rig.inst->cell_count = 1;
    ASSERT_EQ(rig.make_parser(4096), 0);
    mpgdmux_parser* p = rig.parser;
    p->dvd.nav_buffer[1011] = 0x50;
    // This is the low byte of the big-endian distance at 1017, so the next unit is 6 sectors on
    // from sector 0. With ilvu_end at 0, position 100 is already beyond the unit.
    p->dvd.nav_buffer[1020] = 6;
    p->dvd.ilvu_end = 0;
    p->position = 100;
    rig.host.fail_seeks = true;
    // A jump that cannot seek counts as the end of the data (2), while a file of the list that
    // cannot be opened is an error (1).
    EXPECT_EQ(boundary_step(rig.inst, p), 2);
    EXPECT_EQ(p->end_of_data, 1);
}

TEST(SegmentList, UpdateSegmentSizeWithSystemFilesAsksTheFileSystem) {
    input_rig rig(source_mode::system_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    // The temporary stream is closed at the end of this statement, so all 28 bytes are in the file
    // before its size is asked for: 100 + 28 = 128.
    std::ofstream(rig.names[0], std::ios::binary | std::ios::app) << std::string(28, 'x');
    EXPECT_EQ(update_segment_size(rig.inst, rig.parser, 5), 0);  // 5 is not used
    EXPECT_EQ(rig.inst->segments[0].size, 128);
    EXPECT_EQ(rig.inst->total_size, 128);
    EXPECT_EQ(int64_t(rig.inst->file.info.file_size), 128);  // a packed field: compared by value
    EXPECT_EQ(rig.inst->segments[0].last, 99);  // positions stay as they were

    std::filesystem::remove(rig.names[0]);
    // The size is looked up by name, so it fails once the name is gone, although the parser opened
    // the file earlier. The sizes from the last good update are kept.
    EXPECT_EQ(update_segment_size(rig.inst, rig.parser, 5), 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to get the size of the input file"});
    EXPECT_EQ(rig.inst->total_size, 128);
}

TEST(SegmentList, UpdateSegmentSizeWithHostOrSplitTakesTheSize) {
    for (source_mode m : {source_mode::host_files, source_mode::split}) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        // The new size is stored as given and not compared with the 100 bytes the source holds; in
        // these modes the caller is the one who knows it.
        EXPECT_EQ(update_segment_size(rig.inst, rig.parser, 250), 0);
        EXPECT_EQ(rig.inst->segments[0].size, 250);
        EXPECT_EQ(rig.inst->total_size, 250);
        EXPECT_EQ(int64_t(rig.inst->file.info.file_size), 250);  // a packed field: compared by value
    }
}

TEST(SegmentList, UpdateSegmentSizeOfTheSecondFile) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 120);
    // The update applies to the segment the parser is in, here the second after the seek to 120.
    // The total is worked out again as 100 + 70 = 170.
    EXPECT_EQ(update_segment_size(rig.inst, rig.parser, 70), 0);
    EXPECT_EQ(rig.inst->segments[0].size, 100);
    EXPECT_EQ(rig.inst->segments[1].size, 70);
    EXPECT_EQ(rig.inst->total_size, 170);
}

// Sleep lets go of the file; wake takes it again and the next read goes on
// where the parser stopped.
TEST(SegmentList, SleepAndWakeInEveryMode) {
    for (source_mode m : ALL_MODES) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {200});
        ASSERT_EQ(rig.make_parser(32), 0);
        seek_parser(rig.inst, rig.parser, 50);  // window [50, 82); the file stands at 82
        const uint8_t* cur = rig.parser->cur;
        int64_t window_start = rig.parser->buffer->window_start;
        int32_t closes = rig.host.closes;

        sleep_parser(rig.inst, rig.parser);
        if (m == source_mode::split) {
            // Nothing is held: nothing changes.
            EXPECT_EQ(rig.parser->sleeping, 0);
            EXPECT_EQ(rig.parser->saved_file_position, 0);
        } else {
            EXPECT_EQ(rig.parser->sleeping, 1);
            EXPECT_EQ(rig.parser->file_handle, 0);
            // The saved place is where the file stood, 50 + 32 = 82, and not the parser's position
            // of 50. Bytes 50 to 81 are still in the window, so going back to 50 would deliver
            // them twice.
            EXPECT_EQ(rig.parser->saved_file_position, 82);
            if (m == source_mode::host_files) {
                EXPECT_EQ(rig.host.closes, closes + 1);
                EXPECT_TRUE(rig.host.handles.empty());
            }
        }
        EXPECT_EQ(rig.parser->cur, cur);  // the window stays

        if (m == source_mode::split) rig.host.split_pos = 7;  // someone else moved the split source
        EXPECT_EQ(wake_parser(rig.inst, rig.parser), 0);
        EXPECT_EQ(rig.parser->sleeping, 0);
        EXPECT_EQ(rig.parser->buffer->window_start, window_start);
        if (m == source_mode::split) {
            EXPECT_EQ(rig.host.split_pos, 0);  // wake seeks to the saved position, 0 here
            continue;
        }
        EXPECT_NE(rig.parser->file_handle, 0);
        rig.consume_and_refill();
        EXPECT_EQ(rig.window(), source_bytes(82, 32));
    }
}

TEST(SegmentList, SplitWakeSeeksToWhereAJumpLeftIt) {
    input_rig rig(source_mode::split, {200});
    ASSERT_EQ(rig.make_parser(32), 0);
    // The jump records 150 as the saved position, and that is what wake seeks to. No sleep is
    // needed for this, as a split source holds no file.
    EXPECT_EQ(goto_position(rig.inst, rig.parser, 150), 0);
    rig.host.split_pos = 3;
    EXPECT_EQ(wake_parser(rig.inst, rig.parser), 0);
    EXPECT_EQ(rig.host.split_pos, 150);
}

// Wake can fail in two places. If the file cannot be opened again, the failure is reported and the
// parser stays asleep; if it opens but cannot be positioned, the error flag is set without a
// message.
TEST(SegmentList, WakeFailures) {
    {
        input_rig rig(source_mode::host_files, {200});
        ASSERT_EQ(rig.make_parser(32), 0);
        sleep_parser(rig.inst, rig.parser);
        rig.host.files.clear();
        EXPECT_EQ(wake_parser(rig.inst, rig.parser), 1);
        EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to open input file"});
        EXPECT_EQ(rig.parser->sleeping, 1);
    }
    {
        input_rig rig(source_mode::host_files, {200});
        ASSERT_EQ(rig.make_parser(32), 0);
        sleep_parser(rig.inst, rig.parser);
        rig.host.fail_seeks = true;
        EXPECT_EQ(wake_parser(rig.inst, rig.parser), 1);
        EXPECT_EQ(rig.parser->error, 1);
        EXPECT_TRUE(rig.host.errors.empty());
    }
}

// Waking without a sleep before it must not leave a second file open beside the first, nor lose
// the place: the window was filled from 50 to 81, so the next read has to start at 82.
TEST(SegmentList, WakeOfAnAwakeParserKeepsOneFileAndItsPlace) {
    input_rig rig(source_mode::host_files, {200});
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 50);
    EXPECT_EQ(wake_parser(rig.inst, rig.parser), 0);
    EXPECT_EQ(rig.host.handles.size(), 1u);
    rig.consume_and_refill();
    EXPECT_EQ(rig.window(), source_bytes(82, 32));
}

// Zero in file_handle also means that no file is held. A host that hands out 0 as a real handle
// can still be read from, but sleep and close see nothing to release and leave it alone.
TEST(SegmentList, HostHandleZeroIsNeverClosedOrSlept) {
    input_rig rig(source_mode::host_files, {200});
    rig.host.open_handle_zero = 1;
    ASSERT_EQ(rig.make_parser(32), 0);
    EXPECT_EQ(rig.parser->file_handle, 0);
    seek_parser(rig.inst, rig.parser, 10);
    EXPECT_EQ(rig.window(), source_bytes(10, 32));  // handle 0 still reads
    sleep_parser(rig.inst, rig.parser);
    EXPECT_EQ(rig.parser->sleeping, 0);
    close_segment(rig.inst, rig.parser);
    EXPECT_EQ(rig.host.closes, 0);
    rig.host.handles.erase(0);  // the host's own bookkeeping
}

TEST(SegmentList, SplitWithHostFileIoReadsThroughTheHostWithHandleZero) {
    input_rig rig(source_mode::split, {100});
    // Both flags: nothing is opened; the host's seek and read get handle 0.
    mpgdmux_settings h = rig.host.host_files(100);
    rig.inst->settings.host_file_io = 1;
    rig.inst->settings.host_seek = h.host_seek;
    rig.inst->settings.host_read = h.host_read;
    rig.inst->settings.host_open = h.host_open;
    rig.inst->settings.host_close = h.host_close;
    rig.inst->settings.host_io_context = &rig.host;
    rig.host.files["zero"] = source_bytes(0, 100);
    // Nothing will open a file in this setup, so the entry for handle 0 is made by hand for the
    // host's seek and read to find.
    rig.host.handles[0] = {"zero", 0};
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 30);
    EXPECT_EQ(rig.window(), source_bytes(30, 70));  // the splitter buffer holds the rest
    EXPECT_EQ(rig.host.opens, 0);
    EXPECT_EQ(rig.host.split_seeks + rig.host.split_reads, 0);
    release_parser_reader(rig.inst, rig.parser);
    // The reader was released by hand so that the closes could be checked afterwards; clearing
    // this keeps the rig from releasing it a second time.
    rig.has_reader = false;
    EXPECT_EQ(rig.host.closes, 0);
}

// The pointer is cleared after the list has been built, so the first use of it is the open made
// for the new reader. That counts as a failed open, with the usual message.
TEST(SegmentList, NullHostFunctionsFailInsteadOfCrashing) {
    input_rig rig(source_mode::host_files, {100});
    rig.inst->settings.host_open = nullptr;
    EXPECT_EQ(rig.make_parser(32), 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to open input file"});
}

}  // namespace

namespace {

// Failing each allocation in turn while a two-file list and a parser are
// built leaves nothing allocated and reports each failure once.
TEST(SegmentList, AllocationFailureSweep) {
    // Allocations in order: the array (the test's own), the two name copies,
    // the read buffer record and its data area.
    const std::vector<std::string> no_name = {"Unable to allocate memory for file name"};
    const std::vector<std::string> no_record = {"Unable to allocate " + std::to_string(sizeof(read_buffer)) +
                                                    " bytes for stream buffer",
                                                "Unable to create a bitstream buffer"};
    const std::vector<std::string> no_data = {"Unable to allocate 1048576 bytes for file buffer",
                                              "Unable to create a bitstream buffer"};
    // The table is indexed by k, so entry 0 is unused. Entry 1 is empty because the failed array
    // is the test's own allocation, which reports nothing. The sequence makes five allocations, so
    // for 6 and 7 nothing fails.
    const std::vector<std::string> expected[] = {{}, {}, no_name, no_name, no_record, no_data, {}, {}};
    for (int64_t k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        test_host host;
        temp_dir dir;
        std::string a = dir.write("a.mpg", source_bytes(0, 100));
        std::string b = dir.write("b.mpg", source_bytes(100, 50));
        mpgdmux_settings s = host.system_files();
        mpgdmux_instance* inst = host.create(s);
        ASSERT_NE(inst, nullptr);
        // The count starts after the instance was created, so k = 1 is the array on the next line
        // and not one of the instance's own blocks.
        host.fail_at = host.allocations + k;
        bool built = false;
        inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(inst, 2 * sizeof(segment_entry)));
        // The chain stops at the first failure, so each round shows the messages of one failure
        // and nothing that follows from it.
        if (inst->segments && add_source_file(inst, a.c_str(), name_form::narrow, on_failure::report) == 0 &&
            add_source_file(inst, b.c_str(), name_form::narrow, on_failure::report) == 0) {
            inst->file_list_source = 1;
            auto parser = std::make_unique<mpgdmux_parser>();
            if (create_parser_reader(inst, parser.get(), nullptr, read_unit::bytes) == 0) {
                built = true;
                seek_parser(inst, parser.get(), 120);
                EXPECT_EQ(*parser->cur, source_byte(120));
                release_parser_reader(inst, parser.get());
            }
        }
        EXPECT_EQ(host.error_texts(), expected[k]);
        EXPECT_EQ(built, k >= 6);
        // This has to cope with every stage the build can stop at: no array at all for k = 1, an
        // empty one for k = 2, and one name already copied for k = 3.
        release_segment_list(inst);
        mpegDemuxFree(inst);
        // Checked last, after both the list and the instance are released, so a block left behind
        // by any of the failure paths still counts.
        EXPECT_EQ(host.live_blocks(), 0u);
    }
}

TEST(SegmentList, UpdateSegmentSizeOfAWideName) {
    input_rig rig(source_mode::system_files, {0});
    // The rig's own list is dropped and a new array made, so that the only entry is the one added
    // with a wide name.
    release_segment_list(rig.inst);
    rig.inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(rig.inst, sizeof(segment_entry)));
    std::string name = rig.dir.write("w.mpg", source_bytes(0, 10));
    std::u16string wide(name.begin(), name.end());
    ASSERT_EQ(add_source_file(rig.inst, wide.c_str(), name_form::wide, on_failure::report), 0);
    ASSERT_EQ(rig.make_parser(16), 0);
    std::ofstream(name, std::ios::binary | std::ios::app) << "12345";
    // The size is asked for again through the stored 16-bit name: 10 bytes plus the 5 appended
    // give 15. The 0 passed here is ignored for system files.
    EXPECT_EQ(update_segment_size(rig.inst, rig.parser, 0), 0);
    EXPECT_EQ(rig.inst->total_size, 15);
}

}  // namespace

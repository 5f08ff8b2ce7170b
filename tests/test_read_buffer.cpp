// The parser's read window: refills with kept bytes, the end of the source,
// crossing into the next file, short reads and the first-split-read flag.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "support/input_rig.h"

namespace {

const source_mode ALL_MODES[] = {source_mode::system_files, source_mode::host_files, source_mode::split};

TEST(ReadBuffer, NewParserHasAnEmptyWindowAndReadsFromZero) {
    for (source_mode m : ALL_MODES) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        EXPECT_EQ(rig.parser->cur, nullptr);
        EXPECT_EQ(rig.parser->window_end, nullptr);
        EXPECT_EQ(rig.parser->position, 0);
        EXPECT_LT(rig.parser->buffer->window_start, 0);
        EXPECT_EQ(rig.parser->instance, rig.inst);
        EXPECT_EQ(rig.parser->container_kind, SYSTEM_STREAM_PS);
        refill_window(rig.inst, rig.parser, 0);
        EXPECT_EQ(rig.window(32), source_bytes(0, 32));
        EXPECT_EQ(rig.parser->buffer->window_start, 0);
        if (m == source_mode::split) {
            EXPECT_EQ(rig.parser->buffer, rig.inst->splitter_buffer);
        } else {
            EXPECT_EQ(rig.parser->buffer->capacity, 32);
        }
    }
}

TEST(ReadBuffer, DefaultCapacities) {
    const struct {
        int32_t dvd;
        int32_t requested;
        int32_t capacity;
    } cases[] = {{0, 0, 1048576}, {1, 0, 262144}, {1, 4096, 4096}, {0, -3, 1048576}};
    for (const auto& c : cases) {
        input_rig rig(source_mode::host_files, {100});
        rig.inst->dvd_title_set = c.dvd;
        ASSERT_EQ(rig.make_parser(c.requested), 0);
        EXPECT_EQ(rig.parser->buffer->capacity, c.capacity);
        EXPECT_EQ(rig.parser->reads_title_set, c.dvd);
    }
}

// The bytes kept at cur move to the start and capacity - k new bytes follow
// (fewer at the end of the file).
TEST(ReadBuffer, RefillKeepsTheUnreadBytes) {
    const struct {
        int64_t consumed;  // bytes of the first window [0, 32) consumed before the refill
        int32_t keep;
        size_t expect_bytes;
    } cases[] = {
        {32, 0, 32}, {28, 4, 32}, {20, 12, 32}, {0, 32, 0},  // k = capacity: no room, error
        {30, 100, 32},  // only the 2 unread bytes can be kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "consumed " << c.consumed << " keep " << c.keep);
        input_rig rig(source_mode::host_files, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        refill_window(rig.inst, rig.parser, 0);
        rig.parser->cur += c.consumed;
        rig.parser->position += c.consumed;
        refill_window(rig.inst, rig.parser, c.keep);
        if (c.expect_bytes == 0) {
            EXPECT_EQ(rig.parser->error, 1);
            continue;
        }
        EXPECT_EQ(rig.parser->error, 0);
        EXPECT_EQ(rig.parser->cur, rig.parser->buffer->data);
        EXPECT_EQ(rig.window(), source_bytes(c.consumed, int64_t(c.expect_bytes)));
        EXPECT_EQ(rig.parser->buffer->window_start, c.consumed);
        EXPECT_EQ(rig.parser->position, c.consumed);
    }
}

TEST(ReadBuffer, RefillNearTheEndReadsOnlyWhatIsLeft) {
    input_rig rig(source_mode::host_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 80);
    rig.consume_and_refill(0);  // at 100: nothing left ... see below
    EXPECT_EQ(rig.parser->end_of_data, 1);
    seek_parser(rig.inst, rig.parser, 60);  // window [60, 92)
    rig.parser->cur += 28;
    rig.parser->position += 28;
    refill_window(rig.inst, rig.parser, 4);
    EXPECT_EQ(rig.window(), source_bytes(88, 12));  // 4 kept + the last 8 of the file
    EXPECT_EQ(rig.parser->end_of_data, 0);
}

TEST(ReadBuffer, RefillAtTheExactEndLeavesTheWindowUnchanged) {
    for (int32_t keep : {0, 3}) {
        input_rig rig(source_mode::host_files, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        seek_parser(rig.inst, rig.parser, 68);  // window [68, 100)
        rig.parser->cur += 32 - keep;
        rig.parser->position += 32 - keep;
        const uint8_t* cur = rig.parser->cur;
        const uint8_t* end = rig.parser->window_end;
        bytes before(rig.parser->buffer->data, rig.parser->buffer->data + 32);
        int32_t reads = rig.host.reads;
        refill_window(rig.inst, rig.parser, keep);
        EXPECT_EQ(rig.parser->end_of_data, 1);
        EXPECT_EQ(rig.parser->error, 0);
        EXPECT_EQ(rig.parser->cur, cur);
        EXPECT_EQ(rig.parser->window_end, end);
        EXPECT_EQ(bytes(rig.parser->buffer->data, rig.parser->buffer->data + 32), before);
        EXPECT_EQ(rig.host.reads, reads);
    }
}

// Reading a two-file list window by window gives the two files in order.
TEST(ReadBuffer, ReadingThroughAFileList) {
    for (source_mode m : {source_mode::system_files, source_mode::host_files}) {
        for (int32_t keep : {0, 5}) {
            SCOPED_TRACE(testing::Message() << mode_name(m) << " keep " << keep);
            input_rig rig(m, {100, 50});
            ASSERT_EQ(rig.make_parser(32), 0);
            bytes got;
            refill_window(rig.inst, rig.parser, 0);
            for (int guard = 0; guard < 50 && !rig.parser->end_of_data && !rig.parser->error; ++guard) {
                int64_t n = rig.parser->window_end - rig.parser->cur;
                int64_t used = n > keep ? n - keep : n;
                got.insert(got.end(), rig.parser->cur, rig.parser->cur + used);
                rig.parser->cur += used;
                rig.parser->position += used;
                refill_window(rig.inst, rig.parser, int32_t(n - used));
            }
            got.insert(got.end(), rig.parser->cur, rig.parser->window_end);
            EXPECT_EQ(rig.parser->error, 0);
            EXPECT_EQ(rig.parser->end_of_data, 1);
            EXPECT_EQ(got, source_bytes(0, 150));
        }
    }
}

// A refill that exhausts the first file opens the second: the window holds the
// kept tail of the first and the start of the second, and its start is
// invalid, so that no seek takes these bytes for the second file's.
TEST(ReadBuffer, RefillAcrossFilesRecordsAnInvalidWindowStart) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 68);  // window [68, 100) of the first file
    rig.parser->cur += 30;
    rig.parser->position += 30;
    refill_window(rig.inst, rig.parser, 2);
    EXPECT_EQ(rig.parser->segment_index, 1);
    EXPECT_EQ(rig.window(), source_bytes(98, 32));  // 98, 99 | 100 .. 129
    EXPECT_EQ(rig.parser->buffer->window_start, -1 - 32);
    EXPECT_EQ(rig.parser->position, 98);

    // Offset 2 of the second file is source position 102. With the window start
    // of the old file (98), the bytes at data + 2 - 98... would never qualify,
    // but a start of 0 would have taken data[2] (= byte 100) for byte 102.
    int32_t seeks = rig.host.seeks;
    seek_parser(rig.inst, rig.parser, 102);
    EXPECT_EQ(rig.host.seeks, seeks + 1);
    EXPECT_EQ(*rig.parser->cur, source_byte(102));
    EXPECT_EQ(rig.window(), source_bytes(102, 32));
}

TEST(ReadBuffer, RefillAcrossFilesFailsWhenTheNextCannotBeOpened) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 68);
    rig.host.files.erase(rig.names[1]);
    rig.consume_and_refill();
    EXPECT_EQ(rig.parser->error, 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to open input file"});
    EXPECT_EQ(rig.parser->segment_index, 0);
}

TEST(ReadBuffer, ShortReadsAreReadOnUntilTheWindowIsFull) {
    // A host read may return fewer bytes than asked without being at the end;
    // the refill reads on, so the window ends only where the source does.
    for (source_mode m : {source_mode::host_files, source_mode::split}) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        rig.host.read_limit = 7;
        refill_window(rig.inst, rig.parser, 0);
        int64_t capacity = rig.parser->buffer->capacity;  // 32, or the splitter buffer's
        EXPECT_EQ(rig.window(), source_bytes(0, std::min<int64_t>(capacity, 100)));
        EXPECT_EQ(rig.parser->error, 0);
    }
}

TEST(ReadBuffer, ReadThatStopsAfterSomeBytesEndsTheWindowThere) {
    input_rig rig(source_mode::split, {100});
    ASSERT_EQ(rig.make_parser(0), 0);
    rig.host.split_stop_at = 20;
    refill_window(rig.inst, rig.parser, 0);
    EXPECT_EQ(rig.window(), source_bytes(0, 20));
    EXPECT_EQ(rig.parser->error, 0);
    rig.consume_and_refill(2);  // nothing more comes: now the source has failed
    EXPECT_EQ(rig.parser->error, 1);
    EXPECT_EQ(rig.window(), source_bytes(18, 2));
}

TEST(ReadBuffer, ReadThatReturnsNothingSetsError) {
    input_rig rig(source_mode::host_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    rig.host.fail_reads = true;
    refill_window(rig.inst, rig.parser, 0);
    EXPECT_EQ(rig.parser->error, 1);
    EXPECT_EQ(rig.parser->end_of_data, 0);
    EXPECT_EQ(rig.parser->cur, rig.parser->window_end);
}

TEST(ReadBuffer, FirstSplitReadSeeksBeforeReading) {
    input_rig rig(source_mode::split, {100});
    ASSERT_EQ(rig.make_parser(0), 0);
    rig.host.split_stop_at = 60;            // the host has 60 bytes for now
    seek_parser(rig.inst, rig.parser, 40);  // reads [40, 60)
    rig.host.split_pos = 3;                 // another reader moved the source
    rig.host.split_stop_at = 80;
    rig.parser->buffer->first_split_read = 1;
    rig.parser->cur += 10;
    rig.parser->position += 10;
    refill_window(rig.inst, rig.parser, 10);
    EXPECT_EQ(rig.parser->buffer->first_split_read, 0);
    EXPECT_EQ(rig.window(), source_bytes(50, 30));  // kept [50, 60), read [60, 80)
    EXPECT_EQ(rig.host.split_pos, 80);

    // Without the flag the refill reads on from wherever the source stands.
    rig.host.split_stop_at = -1;
    rig.host.split_pos = 90;
    rig.consume_and_refill();
    EXPECT_EQ(rig.window(), source_bytes(90, 10));

    rig.parser->buffer->first_split_read = 1;
    rig.host.fail_seeks = true;
    seek_parser(rig.inst, rig.parser, 10);
    EXPECT_EQ(rig.parser->error, 1);
}

TEST(ReadBuffer, PacketEndsMoveWithTheBytes) {
    input_rig rig(source_mode::host_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    refill_window(rig.inst, rig.parser, 0);
    rig.parser->cur += 20;
    rig.parser->position += 20;
    rig.parser->pes_end = rig.parser->cur + 6;     // inside the kept bytes
    rig.parser->packet_end = rig.parser->cur + 40; // beyond the window
    refill_window(rig.inst, rig.parser, 12);
    EXPECT_EQ(rig.parser->pes_end, rig.parser->buffer->data + 6);
    EXPECT_EQ(rig.parser->packet_end - rig.parser->buffer->data, 40);

    rig.inst->file.info.system_stream_type = SYSTEM_STREAM_ES;
    input_rig es(source_mode::host_files, {100});
    es.inst->file.info.system_stream_type = SYSTEM_STREAM_ES;
    ASSERT_EQ(es.make_parser(32), 0);
    refill_window(es.inst, es.parser, 0);
    EXPECT_EQ(es.parser->pes_end, es.parser->window_end);
    EXPECT_EQ(es.parser->packet_end, es.parser->window_end);
}

TEST(ReadBuffer, StreamModeReadsNothing) {
    input_rig rig(source_mode::host_files, {100});
    ASSERT_EQ(rig.make_parser(32), 0);
    rig.inst->streaming_mode = 1;
    refill_window(rig.inst, rig.parser, 0);
    rig.inst->streaming_mode = 0;
    EXPECT_EQ(rig.parser->end_of_data, 1);
    EXPECT_EQ(rig.host.reads, 0);
}

TEST(ReadBuffer, ReleaseClosesTheFileAndKeepsTheSplitterBuffer) {
    for (source_mode m : ALL_MODES) {
        SCOPED_TRACE(mode_name(m));
        input_rig rig(m, {100});
        ASSERT_EQ(rig.make_parser(32), 0);
        size_t live = rig.host.live_blocks();
        release_parser_reader(rig.inst, rig.parser);
        rig.has_reader = false;
        EXPECT_EQ(rig.parser->buffer, nullptr);
        EXPECT_EQ(rig.parser->file_handle, 0);
        EXPECT_EQ(rig.host.live_blocks(), m == source_mode::split ? live : live - 2);
        EXPECT_TRUE(rig.host.handles.empty());
    }
}

// A host that says it read more than it was asked for gets a window of what
// was asked, not one that runs past the buffer.
int32_t boastful_read(void* ctx, int32_t, void* buffer, int32_t count) {
    std::memset(buffer, 0x47, size_t(count));
    (void)ctx;
    return count + 1000;
}

TEST(ReadBuffer, HostReadClaimingTooMuchIsCut) {
    input_rig rig(source_mode::host_files, {5000});
    ASSERT_EQ(rig.make_parser(32), 0);
    rig.inst->settings.host_read = boastful_read;
    refill_window(rig.inst, rig.parser, 0);
    EXPECT_EQ(rig.parser->window_end - rig.parser->cur, 32);
}

}  // namespace

namespace {

// A refill of a DVD-Video parser that steps past a cell whose successor does
// not follow it jumps there; the bytes that were kept lie past the cell's end
// and are dropped, and the file is read from the jump target even when the
// jump found its target in the old window.
TEST(ReadBuffer, RefillThatJumpsToTheNextCellReadsFromTheTarget) {
    const struct {
        int32_t capacity;
        int32_t keep;
    } cases[] = {{512, 0}, {512, 6}, {64, 0}, {64, 6}};  // 512: the target 200 is inside the window
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " keep " << c.keep);
        input_rig rig(source_mode::host_files, {1000});
        cell_entry cells[2] = {};
        cells[0].start_pos = 0;
        cells[0].end_pos = 99;
        cells[1].start_pos = 200;
        cells[1].end_pos = 299;
        rig.inst->dvd_title_set = 1;
        rig.inst->cell_table = cells;
        rig.inst->cell_count = 2;
        ASSERT_EQ(rig.make_parser(c.capacity), 0);
        seek_parser(rig.inst, rig.parser, 40);
        int64_t skip = 100 + c.keep - 40;  // position 100 + keep: past the cell, keep bytes unread
        if (skip > rig.parser->window_end - rig.parser->cur) skip = rig.parser->window_end - rig.parser->cur;
        rig.parser->cur += skip;
        rig.parser->position += skip;
        refill_window(rig.inst, rig.parser, c.keep);
        EXPECT_EQ(rig.parser->error, 0);
        EXPECT_EQ(rig.parser->dvd.cell_index, 1);
        EXPECT_EQ(rig.parser->position, 200);
        EXPECT_EQ(rig.window(32), source_bytes(200, 32));
        rig.inst->cell_table = nullptr;
        rig.inst->cell_count = 0;
    }
}

// With the host's file functions the file position that sleep keeps is
// counted from the reads, also after a refill crossed into the next file
// (whose window has no valid start).
TEST(ReadBuffer, SleepAfterCrossingIntoTheNextHostFile) {
    input_rig rig(source_mode::host_files, {100, 50});
    ASSERT_EQ(rig.make_parser(32), 0);
    seek_parser(rig.inst, rig.parser, 80);  // [80, 100)
    rig.consume_and_refill(3);              // [97, 100) + [100, 129)
    ASSERT_EQ(rig.parser->segment_index, 1);
    sleep_parser(rig.inst, rig.parser);
    EXPECT_EQ(rig.parser->saved_file_position, 29);
    EXPECT_TRUE(rig.host.handles.empty());
    EXPECT_EQ(wake_parser(rig.inst, rig.parser), 0);
    rig.consume_and_refill();
    EXPECT_EQ(rig.window(), source_bytes(129, 21));
}

}  // namespace

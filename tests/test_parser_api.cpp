// The parser exports: check order and messages, parser numbers, positioning,
// push results, sleep and wake, size updates, split sources and many parsers.
#include "demux_rig.h"

using namespace demux_test;

namespace {

bytes ps_source(int packets, size_t payload) {
    bytes b;
    for (int i = 0; i < packets; ++i) {
        append(b, pack_header_mpeg2());
        append(b, pes(0xc0, filler(payload, uint8_t(i)), {.pts = 90 * (i + 1)}));
    }
    return b;
}

std::vector<stream_spec> audio() { return {{STREAM_KIND_MPEG_AUDIO, 0, 0xc0, 0, 4}}; }

std::vector<std::string> texts(test_host& h) {
    std::vector<std::string> t = h.error_texts();
    h.errors.clear();
    return t;
}

}  // namespace

TEST(ParserApi, ChecksInOrderWithTheirMessages) {
    rig r(ps_source(2, 100), SYSTEM_STREAM_PS, audio());
    mpgdmux_parser_settings ps{};
    mpgdmux_stream_settings ss{0, 0, nullptr};
    memory_output out;

    EXPECT_EQ(mpegDemuxNewParser(nullptr, &ps), 0);
    EXPECT_EQ(mpegDemuxPush(nullptr, 1), 1);
    EXPECT_TRUE(r.host.errors.empty());

    EXPECT_EQ(mpegDemuxNewParser(r.inst, nullptr), 0);
    EXPECT_EQ(texts(r.host), std::vector<std::string>{"Invalid mpgdmux_parser_settings parameter"});
    EXPECT_EQ(mpegDemuxPush(r.inst, 1), 1);
    EXPECT_EQ(mpegDemuxSeek(r.inst, 0, 0), 1);
    EXPECT_EQ(mpegDemuxSleepParser(r.inst, 65), 1);
    EXPECT_EQ(texts(r.host), std::vector<std::string>(3, "Invalid parser number"));

    int32_t n = r.parser();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(mpegDemuxAddStream(r.inst, n, nullptr), 1);
    ss = {1, 0, out.get()};
    EXPECT_EQ(mpegDemuxAddStream(r.inst, n, &ss), 1);
    ss = {0, -1, out.get()};
    EXPECT_EQ(mpegDemuxRemoveStream(r.inst, n, &ss), 1);
    ss = {0, 1, out.get()};
    EXPECT_EQ(mpegDemuxAddStream(r.inst, n, &ss), 1);
    ss = {0, 0, nullptr};
    EXPECT_EQ(mpegDemuxAddStream(r.inst, n, &ss), 1);
    EXPECT_EQ(mpegDemuxSeek(r.inst, n, int64_t(r.inst->total_size)), 1);
    EXPECT_EQ(mpegDemuxSeek(r.inst, n, -1), 1);
    EXPECT_EQ(texts(r.host),
              (std::vector<std::string>{"Invalid mpgdmux_stream_settings parameter", "Invalid program number, range is 0 .. 1",
                                        "Invalid stream number, range is 0 .. 1", "Invalid stream number, range is 0 .. 1",
                                        "Invalid output bufstream field", "Invalid file position", "Invalid file position"}));
    EXPECT_EQ(mpegDemuxSeek(r.inst, n, r.inst->total_size - 1), 0);

    r.inst->streaming_mode = 1;
    EXPECT_EQ(mpegDemuxNewParser(r.inst, &ps), 0);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 1);
    mpegDemuxFreeParser(r.inst, n);  // silent, and keeps the parser
    r.inst->streaming_mode = 0;
    EXPECT_EQ(texts(r.host), std::vector<std::string>(2, "Not allowed in streaming mode"));
    r.inst->source_open = 0;
    EXPECT_EQ(mpegDemuxWakeParser(r.inst, n), 1);
    EXPECT_EQ(texts(r.host), std::vector<std::string>{"A file is not open"});
    r.inst->source_open = 1;
    mpegDemuxFreeParser(r.inst, 7);
    EXPECT_EQ(texts(r.host), std::vector<std::string>{"Invalid parser number"});
}

// Numbers are the lowest free slots; the 65th parser is refused; 64 parsers
// read one file independently.
TEST(ParserApi, SixtyFourParsersOnOneFile) {
    bytes source = ps_source(3, 200);
    rig r(source, SYSTEM_STREAM_PS, audio());
    EXPECT_EQ(r.parser(4096), 1);
    EXPECT_EQ(r.parser(4096), 2);
    mpegDemuxFreeParser(r.inst, 1);
    EXPECT_EQ(r.parser(4096), 1);
    for (int32_t expected = 3; expected <= 64; ++expected) ASSERT_EQ(r.parser(4096), expected);
    EXPECT_EQ(r.parser(4096), 0);
    EXPECT_EQ(texts(r.host), std::vector<std::string>{"The maximum (64) number or parsers have been created"});
    // Every parser delivers the same packets, whatever the others do.
    std::vector<memory_output> outs(64);
    for (int32_t n = 1; n <= 64; ++n) ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    for (int round = 0; round < 3; ++round) {
        for (int32_t n = 1; n <= 64; ++n) {
            ASSERT_EQ(r.add(n, 0, outs[size_t(n - 1)]), 0);  // the last attach wins: attach before each push
            EXPECT_GT(mpegDemuxPush(r.inst, n), 0);
        }
    }
    for (int32_t n = 1; n <= 64; ++n) {
        ASSERT_EQ(outs[size_t(n - 1)].records.size(), 3u) << n;
        EXPECT_EQ(+outs[size_t(n - 1)].records[2].pts, 270 * 300);
    }
}

// Push results: bytes advanced, 0 at the step that reaches the end, 2 after
// it until a seek; a seek to the last byte succeeds.
TEST(ParserApi, PushResultsAndSeeks) {
    bytes source = ps_source(2, 300);
    rig r(source, SYSTEM_STREAM_PS, audio());
    int32_t n = r.parser();
    memory_output out;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    int32_t first = mpegDemuxPush(r.inst, n);
    EXPECT_EQ(first, int32_t(source.size() / 2));
    EXPECT_EQ(mpegDemuxPush(r.inst, n), int32_t(source.size() / 2));
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 0);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 2);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 2);
    EXPECT_EQ(mpegDemuxSeek(r.inst, n, r.inst->total_size - 1), 0);
    EXPECT_EQ(mpegDemuxPush(r.inst, n), 0);
    EXPECT_EQ(mpegDemuxSeek(r.inst, n, int64_t(source.size() / 2)), 0);
    out.records.clear();
    push_all(r.inst, n);
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(+out.records[0].pts, 180 * 300);
    EXPECT_TRUE(r.host.errors.empty());
}

// A sleeping parser holds no file; a push wakes it and reads on where it stopped.
TEST(ParserApi, PushOnASleepingParserWakesIt) {
    bytes source = ps_source(3, 5000);
    rig r(source, SYSTEM_STREAM_PS, audio());
    int32_t n = r.parser(4096);
    memory_output out;
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    EXPECT_GT(mpegDemuxPush(r.inst, n), 0);
    size_t open_handles = r.host.handles.size();
    EXPECT_EQ(mpegDemuxSleepParser(r.inst, n), 0);
    EXPECT_EQ(r.host.handles.size(), open_handles - 1);
    push_all(r.inst, n);
    EXPECT_EQ(out.data.size(), 3u * 5000);
    EXPECT_EQ(out.records.size(), 3u);
    EXPECT_EQ(mpegDemuxSleepParser(r.inst, n), 0);
    EXPECT_EQ(mpegDemuxWakeParser(r.inst, n), 0);
}

// The same for a consumer that pulls from a sleeping parser.
TEST(ParserApi, PullFromASleepingParserWakesIt) {
    bytes source = ps_source(3, 5000);
    rig r(source, SYSTEM_STREAM_PS, audio());
    int32_t n = r.parser(4096);
    memory_output out(0);
    ASSERT_EQ(r.add(n, 0, out), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, n, 0), 0);
    packet_info first;
    ASSERT_EQ(out.pull(&first), 0);
    bytes data(first.data, first.data + first.size);
    EXPECT_EQ(mpegDemuxSleepParser(r.inst, n), 0);
    pull_all(out, data);
    EXPECT_EQ(data.size(), 3u * 5000);
    EXPECT_TRUE(r.host.errors.empty());
}

TEST(ParserApi, UpdateFilesizeAndFirstSplitRead) {
    bytes source = ps_source(2, 300);
    rig r(source, SYSTEM_STREAM_PS, audio());
    int32_t n = r.parser();
    EXPECT_EQ(mpegDemuxUpdateFilesize(r.inst, n, 0), 1);
    EXPECT_EQ(texts(r.host), std::vector<std::string>{"Invalid 0 file size"});
    EXPECT_EQ(mpegDemuxUpdateFilesize(r.inst, n, int64_t(source.size()) + 10), 0);
    EXPECT_EQ(r.inst->total_size, int64_t(source.size()) + 10);
    EXPECT_EQ(+r.inst->file.info.file_size, int64_t(source.size()) + 10);
    void* context = r.inst->settings.split_context;
    EXPECT_EQ(mpegDemuxSetFirstSplitRead(r.inst, n, nullptr), 0);
    EXPECT_EQ(+r.inst->settings.split_context, context);
    EXPECT_EQ(r.inst->parsers[0]->buffer->first_split_read, 1);
}

// A split source: every parser reads through the one splitter buffer, so
// parsers used one after the other (each positioned by a seek) all get the
// whole stream; the first-split-read flag makes the next refill seek first.
TEST(ParserApi, SplitSourceSharedByParsers) {
    bytes source = ps_source(400, 3000);  // more than the 1 MiB splitter buffer
    rig r(source, SYSTEM_STREAM_PS, audio(), nullptr, true);
    int32_t a = r.parser(), b = r.parser();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(r.inst->parsers[a - 1]->buffer, r.inst->parsers[b - 1]->buffer);
    memory_output oa, ob;
    ASSERT_EQ(r.add(a, 0, oa), 0);
    ASSERT_EQ(mpegDemuxSeek(r.inst, a, 0), 0);
    push_all(r.inst, a);
    ASSERT_EQ(r.add(b, 0, ob), 0);  // the stream's output is now b's
    ASSERT_EQ(mpegDemuxSeek(r.inst, b, 0), 0);
    push_all(r.inst, b);
    EXPECT_EQ(oa.data.size(), 400u * 3000);
    EXPECT_EQ(ob.data, oa.data);
    // The host moved its split source elsewhere: the first read seeks back.
    r.host.split_pos = 5;
    int32_t seeks = r.host.split_seeks;
    ob.data.clear();
    ASSERT_EQ(mpegDemuxSeek(r.inst, b, 0), 0);
    EXPECT_EQ(mpegDemuxSetFirstSplitRead(r.inst, b, nullptr), 0);
    push_all(r.inst, b);
    EXPECT_EQ(ob.data, oa.data);
    EXPECT_GT(r.host.split_seeks, seeks);
    EXPECT_TRUE(r.host.errors.empty());
}

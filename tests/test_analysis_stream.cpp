// analyze's measures of one stream from its records: time stamp jumps (a
// video stream's reordering is none), the time covered across them, and the
// largest second of bytes wherever it lies.
#include <gtest/gtest.h>

#include "analysis_stream.h"

namespace {

constexpr int64_t FRAME = TICKS_PER_SECOND / 25;

stream_info_struct stream_of(int32_t kind, int32_t type) {
    stream_info_struct info{};
    info.stream_kind = kind;
    info.stream_type = type;
    return info;
}

stream_analysis video() { return stream_analysis(0, 0, 1, stream_of(STREAM_KIND_VIDEO, 2), 1 << 30); }
stream_analysis audio() { return stream_analysis(0, 1, 1, stream_of(STREAM_KIND_MPEG_AUDIO, 3), 1 << 30); }

TEST(AnalysisStream, ReorderedPicturesAreNoJumpButStampsThatLeaveAre) {
    struct step {
        int64_t pts;
        bool jump;
    };
    // I P B B in decode order: presentation time goes back within a GOP.
    const step video_steps[] = {{0, false},          {3 * FRAME, false},  {1 * FRAME, false},
                                {2 * FRAME, false},  {6 * FRAME, false},  {4 * FRAME, false},
                                {5 * FRAME, false},  {6 * FRAME + 2 * TICKS_PER_SECOND, true},
                                {7 * FRAME + 2 * TICKS_PER_SECOND, false}, {FRAME, true}};
    stream_analysis v = video();
    int64_t position = 0;
    for (const step& s : video_steps) EXPECT_EQ(v.add_record(position += 188, s.pts, 100), s.jump) << s.pts;
    EXPECT_EQ(v.pts_jumps, 2);

    // Audio never goes back: one step back is a jump.
    stream_analysis a = audio();
    EXPECT_FALSE(a.add_record(0, 0, 100));
    EXPECT_FALSE(a.add_record(188, FRAME, 100));
    EXPECT_TRUE(a.add_record(376, FRAME / 2, 100));
    EXPECT_EQ(a.pts_jumps, 1);
}

TEST(AnalysisStream, DurationSpansTheStretchesAndTheLastFrame) {
    stream_analysis v = video();
    for (int i = 0; i < 50; ++i) v.add_record(188 * i, i * FRAME, 1000);
    EXPECT_DOUBLE_EQ(v.duration_seconds(), 2.0);  // 50 frames
    // A second recording joined on: its 50 frames count too.
    for (int i = 0; i < 50; ++i) v.add_record(188 * (50 + i), i * FRAME, 1000);
    EXPECT_EQ(v.pts_jumps, 1);
    EXPECT_DOUBLE_EQ(v.duration_seconds(), 4.0);

    // Audio ends with its last packet at its byte rate: 10 packets of 0.1 s.
    stream_analysis a = audio();
    for (int i = 0; i < 10; ++i) a.add_record(188 * i, i * TICKS_PER_SECOND / 10, 1200);
    EXPECT_DOUBLE_EQ(a.duration_seconds(), 1.0);
}

TEST(AnalysisStream, LargestSecondIsFoundWhereverItStarts) {
    // A burst of 4000 bytes from 0.5 s to 1.5 s, 100 bytes per 1/8 s elsewhere:
    // aligned seconds would each hold half of the burst.
    stream_analysis a = audio();
    const int64_t eighth = TICKS_PER_SECOND / 8;
    for (int i = 0; i < 24; ++i) a.add_record(188 * i, i * eighth, i >= 4 && i < 12 ? 500 : 100);
    EXPECT_EQ(a.max_bytes_per_second(), 4000);
}

}  // namespace

// One catalogue stream measured over the whole source, in memory that does
// not grow with the number of packets: counters, the presentation time line
// cut into segments at jumps, bytes per second of presentation time, the
// time stamps seen per stretch of the file and, for video with an index, its
// pictures summed into a bounded number of columns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpgdmux.h"
#include "names_table.h"

constexpr int64_t TICKS_PER_SECOND = 27000000;  // packet_info.pts counts 27 MHz
// A step of presentation time forward by more than this, or back by more than
// a stream's reordering allows (video: this much, other streams: nothing), is a jump.
constexpr int64_t JUMP_TICKS = TICKS_PER_SECOND;
// Bytes are summed per eighth of a second of presentation time, so that the
// largest second is found over windows that start at any eighth; a time line
// longer than this many bins sums pairs of bins (which then cover 1/4 s,
// 1/2 s, 1 s, 2 s, ...).
constexpr int64_t RATE_BINS_PER_SECOND = 8;
constexpr size_t MAX_RATE_BINS = size_t(1) << 20;
// Stretches of the file for the chart of presentation time against position.
constexpr int POSITION_BINS = 1000;
// The pictures of a video stream are kept one by one up to this many, and
// summed into this many columns above.
constexpr int64_t PICTURE_COLUMNS = 2000;

bool is_video(const stream_info_struct& info);

// The pictures of one column of the picture chart, by picture_type
// (0 other, 1 I, 2 P, 3 B).
struct picture_column {
    int64_t pictures = 0;
    int64_t bytes = 0;
    int64_t largest[4] = {0, 0, 0, 0};
    int64_t count[4] = {0, 0, 0, 0};
};

// The smallest and largest time stamp seen in one stretch of the file.
struct pts_range {
    int64_t low = -1;
    int64_t high = -1;
};

class stream_analysis {
  public:
    stream_analysis(int32_t program, int32_t stream, int32_t program_number, const stream_info_struct& info,
                    int64_t file_size);

    // Reads the index's entries of the stream: picture counts, GOPs, and the
    // PES starts against which the records' bytes are summed per picture.
    void read_index(mpgdmux_instance* inst);
    // One delivered record (pes_start: it begins a PES packet). Returns true
    // when its time stamp jumped.
    bool add_record(int64_t packet_position, int64_t pts, int32_t size, bool pes_start = false);
    // After the last record.
    void finish();

    // Presentation time covered, in seconds: the segments' spans plus one
    // frame (video) or the last PES packet at the stream's byte rate (others);
    // 0 without time stamps.
    double duration_seconds() const;
    // The largest count of bytes in one second of presentation time.
    int64_t max_bytes_per_second() const;
    double gop_mean() const { return gops ? double(gop_pictures) / double(gops) : 0.0; }

    int32_t program, stream, program_number;
    stream_info_struct info;
    bool video;
    stream_context frame;  // what its first frame shows, for its codec's name

    int64_t records = 0;
    int64_t bytes = 0;
    int64_t pes_packets = 0;
    int64_t first_pts = -1;
    int64_t last_pts = -1;
    int64_t lowest_pts = -1;  // the time line's start, for charts
    int64_t pts_jumps = 0;
    int64_t continuity_gaps = 0;
    int64_t first_gap = -1;

    // Video with an index.
    bool indexed = false;
    int64_t pictures[4] = {0, 0, 0, 0};  // by picture_type
    int64_t gops = 0, gop_pictures = 0, gop_max = 0;
    int64_t pictures_per_column = 1;
    std::vector<picture_column> columns;

    // Bytes per bin of bin_ticks of presentation time, from the stream's start.
    std::vector<int64_t> rate_bins;
    int64_t bin_ticks = TICKS_PER_SECOND / RATE_BINS_PER_SECOND;
    // Time stamps per stretch of the file.
    std::vector<pts_range> by_position;

  private:
    void add_to_bins(int32_t size);
    void sum_picture(int64_t packet_position, int32_t size);
    void end_picture();
    void fetch_entry();

    int64_t file_size_;
    int64_t closed_span_ = 0;
    int64_t segment_low_ = -1, segment_high_ = -1;
    int64_t segment_origin_ = 0, segment_base_ = 0;
    int64_t smallest_step_ = 0;
    int64_t bytes_at_first_pts_ = 0, bytes_at_last_pts_ = 0;
    int64_t last_packet_position_ = -1, packet_positions_ = 0;
    size_t current_bin_ = 0;
    int64_t largest_second_ = 0;  // kept when the bins grow past a second

    mpgdmux_instance* index_ = nullptr;
    int32_t index_count_ = 0;
    int32_t next_entry_ = 0;
    int64_t next_position_ = INT64_MAX;
    uint8_t next_type_ = 0;
    int64_t picture_ = -1;
    uint8_t picture_type_ = 0;
    int64_t picture_bytes_ = 0;
};

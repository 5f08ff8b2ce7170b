#include "analysis_stream.h"

#include <algorithm>

namespace {

// Transport packets are at least this far apart, and an index entry's position
// may lead a record's by the 4-byte time code of a 192-byte packet.
constexpr int64_t POSITION_SLACK = 4;

}  // namespace

bool is_video(const stream_info_struct& info) {
    if (info.stream_kind == STREAM_KIND_VIDEO) return true;
    // Kinds the catalogue has no number for, by their stream_type: MPEG-4
    // visual, H.264 and its extensions, HEVC, VC-1 and AVS.
    switch (info.stream_type) {
        case 0x10: case 0x1b: case 0x1f: case 0x20: case 0x24: case 0x42: case 0xea: return true;
        default: return false;
    }
}

stream_analysis::stream_analysis(int32_t program_, int32_t stream_, int32_t program_number_,
                                 const stream_info_struct& info_, int64_t file_size)
    : program(program_), stream(stream_), program_number(program_number_), info(info_), video(is_video(info_)),
      file_size_(file_size) {
    info.descriptors = nullptr;  // owned by the instance; not needed after the open
    by_position.resize(POSITION_BINS);
}

void stream_analysis::read_index(mpgdmux_instance* inst) {
    const int32_t count = mpegDemuxGetIndexCount(inst, program, stream);
    if (count <= 0) return;
    if (!video) return;
    int64_t since_intra = -1;  // pictures since the last I picture, -1 before the first
    for (int32_t n = 0; n < count; ++n) {
        index_entry e{};
        if (mpegDemuxGetIndexEntry(inst, program, stream, &e, uint32_t(n)) != 0) return;
        const int type = e.picture_type <= 3 ? e.picture_type : 0;
        ++pictures[type];
        if (type == 0) continue;
        if (type == 1) {
            if (since_intra > 0) {
                ++gops;
                gop_pictures += since_intra;
                gop_max = std::max(gop_max, since_intra);
            }
            since_intra = 0;
        }
        if (since_intra >= 0) ++since_intra;
    }
    if (pictures[1] + pictures[2] + pictures[3] == 0) return;  // the pictures were not examined
    indexed = true;
    index_ = inst;
    index_count_ = count;
    pictures_per_column = (count + PICTURE_COLUMNS - 1) / PICTURE_COLUMNS;
    columns.resize(size_t((count + pictures_per_column - 1) / pictures_per_column));
    fetch_entry();
}

void stream_analysis::fetch_entry() {
    index_entry e{};
    if (next_entry_ >= index_count_ || mpegDemuxGetIndexEntry(index_, program, stream, &e, uint32_t(next_entry_))) {
        next_position_ = INT64_MAX;
        return;
    }
    next_position_ = e.packet_pos;
    next_type_ = e.picture_type <= 3 ? e.picture_type : 0;
}

void stream_analysis::end_picture() {
    if (picture_ < 0) return;
    picture_column& c = columns[size_t(picture_ / pictures_per_column)];
    ++c.pictures;
    c.bytes += picture_bytes_;
    ++c.count[picture_type_];
    c.largest[picture_type_] = std::max(c.largest[picture_type_], picture_bytes_);
    picture_bytes_ = 0;
}

void stream_analysis::sum_picture(int64_t packet_position, int32_t size) {
    while (next_position_ <= packet_position + POSITION_SLACK) {
        end_picture();
        picture_ = next_entry_;
        picture_type_ = next_type_;
        ++next_entry_;
        fetch_entry();
    }
    if (picture_ >= 0) picture_bytes_ += size;
}

void stream_analysis::add_to_bins(int32_t size) {
    if (current_bin_ >= rate_bins.size()) rate_bins.resize(current_bin_ + 1);
    rate_bins[current_bin_] += size;
}

bool stream_analysis::add_record(int64_t packet_position, int64_t pts, int32_t size, bool pes_start) {
    ++records;
    bytes += size;
    if (pes_start) ++pes_packets;
    // Navigation packets (private stream 2) have no PES header to mark: each
    // packet position is one of them.
    if (packet_position != last_packet_position_) ++packet_positions_;
    last_packet_position_ = packet_position;
    if (index_) sum_picture(packet_position, size);

    bool jumped = false;
    if (pts >= 0) {
        if (first_pts < 0) {
            first_pts = lowest_pts = pts;
            segment_low_ = segment_high_ = segment_origin_ = pts;
            bytes_at_first_pts_ = bytes - size;
        } else {
            const int64_t step = pts - last_pts;
            if (step > 0 && step <= JUMP_TICKS && (smallest_step_ == 0 || step < smallest_step_)) smallest_step_ = step;
            const int64_t allowance = video ? JUMP_TICKS : 0;
            if (pts > segment_high_ + JUMP_TICKS || pts < segment_high_ - allowance) {
                jumped = true;
                ++pts_jumps;
                // The stretch ends one step (a frame, or a PES packet) after its last time stamp.
                closed_span_ += segment_high_ - segment_low_ + smallest_step_;
                segment_base_ = closed_span_;
                segment_low_ = segment_high_ = segment_origin_ = pts;
            } else {
                segment_low_ = std::min(segment_low_, pts);
                segment_high_ = std::max(segment_high_, pts);
            }
            if (!pts_jumps) lowest_pts = std::min(lowest_pts, pts);
        }
        last_pts = pts;
        bytes_at_last_pts_ = bytes - size;
        const int64_t t = std::max<int64_t>(0, segment_base_ + pts - segment_origin_);
        size_t bin = size_t(t / bin_ticks);
        while (bin >= MAX_RATE_BINS) {
            // Pairs of bins into one: the time line stays bounded.
            if (bin_ticks == TICKS_PER_SECOND) largest_second_ = max_bytes_per_second();
            for (size_t i = 0; i < rate_bins.size(); i += 2)
                rate_bins[i / 2] = rate_bins[i] + (i + 1 < rate_bins.size() ? rate_bins[i + 1] : 0);
            rate_bins.resize((rate_bins.size() + 1) / 2);
            bin_ticks *= 2;
            bin /= 2;
        }
        current_bin_ = bin;
        if (file_size_ > 0 && packet_position >= 0) {
            pts_range& r = by_position[size_t(std::min<int64_t>(POSITION_BINS - 1,
                                                                 packet_position * POSITION_BINS / file_size_))];
            r.low = r.low < 0 ? pts : std::min(r.low, pts);
            r.high = std::max(r.high, pts);
        }
    }
    add_to_bins(size);
    return jumped;
}

void stream_analysis::finish() {
    end_picture();
    if (!pes_packets && (info.stream_kind == STREAM_KIND_DVD_PCI || info.stream_kind == STREAM_KIND_DVD_DSI))
        pes_packets = packet_positions_;
}

double stream_analysis::duration_seconds() const {
    if (first_pts < 0) return 0.0;
    const int64_t span = closed_span_ + segment_high_ - segment_low_;
    double ticks = double(span);
    if (video) {
        ticks += double(smallest_step_);
    } else if (bytes_at_last_pts_ > bytes_at_first_pts_) {
        // Audio and the rest: the last PES packet lasts what its bytes last
        // at the stream's rate.
        ticks += double(bytes - bytes_at_last_pts_) * double(span) / double(bytes_at_last_pts_ - bytes_at_first_pts_);
    }
    return ticks / double(TICKS_PER_SECOND);
}

int64_t stream_analysis::max_bytes_per_second() const {
    if (first_pts < 0) return 0;  // no presentation time to measure over
    if (bin_ticks > TICKS_PER_SECOND) {
        int64_t most = 0;
        for (int64_t b : rate_bins) most = std::max(most, b);
        return std::max(largest_second_, most * TICKS_PER_SECOND / bin_ticks);
    }
    // The largest sum of the bins of one second, the window sliding a bin at a time.
    const size_t window = size_t(TICKS_PER_SECOND / bin_ticks);
    int64_t sum = 0, most = 0;
    for (size_t i = 0; i < rate_bins.size(); ++i) {
        sum += rate_bins[i];
        if (i >= window) sum -= rate_bins[i - window];
        most = std::max(most, sum);
    }
    return most;
}

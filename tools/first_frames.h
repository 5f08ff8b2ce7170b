// What the command knows of the streams beyond their own records: the first
// frames of those whose record leaves their codec open (MPEG audio without a
// layer in its stream_type, video in a program stream without a map), the
// layer of the first MPEG audio frame header and the syntax of the first video
// start codes, and their program's registration, so that the names table can
// name mp1, mp2 or mp3, h264 or mpeg2video and Blu-ray's codecs as ffprobe does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mpgdmux.h"
#include "names_table.h"

struct first_frames {
    struct found {
        int32_t program, stream;
        stream_context frame;
    };
    std::vector<found> frames;
    // What is known of catalogue stream (program, stream); nothing when nothing is.
    stream_context of(int32_t program, int32_t stream) const;
};

// Reads the open source from its start, at most a few MiB, until each stream
// whose name the table takes from its first frame has delivered one. The
// library's messages on the way, which the host holds in *held, are dropped:
// a stream without a frame keeps the name its catalogue record gives.
first_frames read_first_frames(mpgdmux_instance* inst, const file_info_struct& file, std::vector<std::string>* held);

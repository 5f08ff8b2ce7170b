// The MPEG audio layer of the streams whose catalogue record does not say it
// (stream_type 0x03/0x04, or none in a program stream without a map): read
// from each stream's first frame header, so that the names table can name
// mp1, mp2 or mp3 as ffprobe does.
#pragma once
#include <cstdint>
#include <vector>

#include <string>

#include "mpgdmux.h"
#include "names_table.h"

struct stream_layers {
    struct found {
        int32_t program, stream, layer;
    };
    std::vector<found> layers;
    // The layer (1 to 3) of catalogue stream (program, stream); NO_LAYER when none was seen.
    int32_t of(int32_t program, int32_t stream) const;
};

// Reads the open source from its start, at most a few MiB, until each stream
// that needs a layer to be named has delivered a frame header. The library's
// messages on the way, which the host holds in *held, are dropped: a stream
// without a header stays unnamed.
stream_layers read_mpeg_audio_layers(mpgdmux_instance* inst, const file_info_struct& file,
                                     std::vector<std::string>* held);

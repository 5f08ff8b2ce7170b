// MPEG-1/2 video: the picture header of the first picture in the examined bytes.
#include "index/picture_search.h"

void mpeg_picture_scan(uint8_t& picture_state, index_entry& entry, const uint8_t* data, int32_t size,
                       picture_span* span) {
    picture_state = PICTURE_SEARCHING;
    if (span) *span = picture_span{-1, -1};
    for (int32_t i = 0; i + 4 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        uint8_t code = data[i + 3];
        if (code == 0x00) {  // picture_start_code
            if (i + 6 > size) {
                // The header is cut by the end of the packet: keep the bytes
                // and read it whole with the next one.
                picture_state = PICTURE_COLLECTING;
                if (span) span->begin = i;
                return;
            }
            entry.temporal_reference = uint16_t((data[i + 4] << 2) | (data[i + 5] >> 6));
            entry.picture_type = uint8_t((data[i + 5] >> 3) & 7);
            if (entry.picture_type == 1) entry.picture_flags |= INDEX_FLAG_INTRA;
            picture_state = PICTURE_DONE;
            if (span) *span = picture_span{i, i + 6};
            return;
        }
        if (code == 0xB3) {
            entry.picture_flags |= INDEX_FLAG_SEQUENCE;
            picture_state = PICTURE_COLLECTING;
        } else if (code == 0xB8) {
            entry.picture_flags |= INDEX_FLAG_GOP;
            picture_state = PICTURE_COLLECTING;
        }
    }
}

// How a source's files are reached: the system's file functions, the host's
// file functions, or the host's split functions (with the host's seek and
// read when both settings are given). One table of functions each, chosen
// once from the settings when a parser's reader is made.
#pragma once
#include <cstdint>

#include "core/instance.h"

struct file_backend {
    // Opens the file of segment index for the parser (handle, offset 0, window
    // invalidated); 0, or 1 after reporting. Nothing to open with a split source.
    int32_t (*open)(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t index);
    // Closes the parser's file, if it holds one (handle 0 holds none).
    void (*close)(mpgdmux_instance* inst, mpgdmux_parser* parser);
    // Positions the open file at offset from its start; true on success.
    bool (*seek)(mpgdmux_instance* inst, const mpgdmux_parser* parser, int64_t offset);
    // Reads up to count bytes; the bytes read, 0 or less when none.
    int32_t (*read)(mpgdmux_instance* inst, const mpgdmux_parser* parser, void* buffer, int32_t count);
    // Where the open file stands, as a sleeping parser keeps it.
    int64_t (*tell)(const mpgdmux_parser* parser);
    // The size of a named file for the segment list: 0, PLATFORM_NOT_REGULAR,
    // or another failure.
    int32_t (*size_of)(const mpgdmux_instance* inst, const void* name, int32_t wide, int64_t* size);
    // A size given by the host (mpegDemuxUpdateFilesize) is taken as it is;
    // otherwise the file system is asked.
    bool takes_given_size;
    // Each parser holds a file of its own (not so with a split source).
    bool holds_files;
};

const file_backend* file_backend_for(const mpgdmux_settings& settings);

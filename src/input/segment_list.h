// The segment list: the files of a file-mode source as one address space of
// 64-bit positions, and a parser's positioned reading over it.
#pragma once
#include <cstdint>

#include "core/instance.h"

// What a failed add says: its messages, or nothing (the DVD opener tries
// VOB files that need not exist).
enum class on_failure : uint8_t { say_nothing, report };

// How a file name is written: bytes, or 16-bit characters.
enum class name_form : uint8_t { narrow, wide };
// The form of the source's own name, which the names made from it share.
inline name_form source_name_form(const mpgdmux_instance* inst) {
    return inst->wide_name ? name_form::wide : name_form::narrow;
}

// Appends a file to the segment list, whose array already has room for it.
int32_t add_source_file(mpgdmux_instance* inst, const void* name, name_form form, on_failure failure);
// Releases every name copy and the array; zeroes count and total size.
void release_segment_list(mpgdmux_instance* inst);

int32_t open_segment(mpgdmux_instance* inst, mpgdmux_parser* parser, int32_t index);
void close_segment(mpgdmux_instance* inst, mpgdmux_parser* parser);
int32_t seek_segment(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t relative);
int32_t read_segment(mpgdmux_instance* inst, mpgdmux_parser* parser, void* buffer, int32_t count);

// Index of the segment holding P, or -1.
int32_t find_segment(const mpgdmux_instance* inst, int64_t position);

int32_t goto_position(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position);
int32_t boundary_step(mpgdmux_instance* inst, mpgdmux_parser* parser);
void seek_parser(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position);
// Positions the parser as seek_parser does without reading the source: the
// next read fills the window. True when the window was emptied (false with
// error set when the position cannot be reached).
bool place_parser(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t position);
int32_t update_segment_size(mpgdmux_instance* inst, mpgdmux_parser* parser, int64_t size);
void sleep_parser(mpgdmux_instance* inst, mpgdmux_parser* parser);
int32_t wake_parser(mpgdmux_instance* inst, mpgdmux_parser* parser);

// The feeding loop of stream mode: points the stream-mode parser's window at
// the bytes the input holds, runs the demux routine and consumes what it used.
#pragma once
#include <cstdint>

#include "core/instance.h"

// Runs the demux routine while enough bytes are announced (sm_min_bytes, or
// any byte when draining). 0 done (or waiting for more bytes), 1 failure: the
// input gave no bytes, or the routine failed.
int32_t feed(mpgdmux_instance* inst, bool draining);

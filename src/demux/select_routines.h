// Installs the demux routine and the reader slots for the container kind.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t select_routines(mpgdmux_instance* inst);

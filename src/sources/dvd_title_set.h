// DVD-Video title sets opened through their IFO file.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t open_dvd_title_set(mpgdmux_instance* inst);

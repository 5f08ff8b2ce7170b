// MZL lists: several recordings read as one source on one time line.
#pragma once
#include <cstdint>

#include "core/instance.h"

int32_t read_mzl_list(mpgdmux_instance* inst);
int32_t measure_mzl_list(mpgdmux_instance* inst);

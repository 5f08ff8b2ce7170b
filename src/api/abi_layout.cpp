// Compile-time check of the boundary record layouts.
#include "core/abi_layout.h"

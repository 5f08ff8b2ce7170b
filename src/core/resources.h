// Calls of the host's resources: allocation and error reporting.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/instance.h"

// One err_printf_ex call per reported failure, with exactly the arguments the
// format asks for.
template <typename... Args>
inline void report_error(mpgdmux_instance* inst, const char* format, Args... args) {
    inst->err_printf_ex(inst->user, format, args...);
}

inline void* host_alloc(mpgdmux_instance* inst, uint32_t size) { return inst->malloc_ex(inst->user, size); }

inline void* host_alloc_zeroed(mpgdmux_instance* inst, uint32_t size) {
    void* p = inst->malloc_ex(inst->user, size);
    if (p) std::memset(p, 0, size);
    return p;
}

inline void host_free(mpgdmux_instance* inst, void* block) {
    if (block) inst->free_ex(inst->user, block);
}

inline stream_record& stream_at(mpgdmux_instance* inst, int program, int stream) {
    return inst->programs[program].streams[stream];
}

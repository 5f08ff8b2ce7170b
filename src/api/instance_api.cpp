// mpegDemuxNew and mpegDemuxFree: the instance, its resources and settings.
#include <cstring>

#include "core/resources.h"
#include "input/read_buffer.h"
#include "platform/platform_file.h"
#include "streammode/stream_mode.h"

namespace {

// Takes the place of an error, warning or info callback the host leaves out, so those pointers can
// be called without a null test.
void silent_sink(void*, const char*, ...) {}

int32_t progress_goes_on(void*, int32_t, const char*, ...) { return 0; }

// The cast checks nothing, so Fn must match the signature the host uses for that name. A null
// lookup yields nullptr, which selects the default.
template <typename Fn>
Fn lookup_resource(mpgdmux_resource_lookup lookup, void* user, const char* name) {
    if (!lookup) return nullptr;
    return reinterpret_cast<Fn>(lookup(user, name));
}

}  // namespace

extern "C" MPGDMUX_API mpgdmux_instance* mpegDemuxNew(mpgdmux_resource_lookup lookup, void* user,
                                                      const mpgdmux_settings* settings) {
    // Resolved before the other resources because the instance that stores them is itself
    // allocated with it.
    auto allocate = lookup_resource<mpgdmux_malloc_ex>(lookup, user, "malloc_ex");
    if (!allocate) allocate = platform_heap_alloc;

    auto* inst = static_cast<mpgdmux_instance*>(allocate(user, sizeof(mpgdmux_instance)));
    if (!inst) return nullptr;
    // The host's block may hold anything; zeroing it makes the mode flags, parser slots and buffer
    // pointers start out empty.
    std::memset(static_cast<void*>(inst), 0, sizeof(mpgdmux_instance));
    inst->malloc_ex = allocate;

    // Resolved independently of malloc_ex, so a host supplies both or neither.
    inst->free_ex = lookup_resource<mpgdmux_free_ex>(lookup, user, "free_ex");
    inst->err_printf_ex = lookup_resource<mpgdmux_printf_ex>(lookup, user, "err_printf_ex");
    inst->wrn_printf_ex = lookup_resource<mpgdmux_printf_ex>(lookup, user, "wrn_printf_ex");
    inst->inf_printf_ex = lookup_resource<mpgdmux_printf_ex>(lookup, user, "inf_printf_ex");
    inst->prg_printf_ex = lookup_resource<mpgdmux_progress_ex>(lookup, user, "prg_printf_ex");
    if (!inst->free_ex) inst->free_ex = platform_heap_free;
    if (!inst->err_printf_ex) inst->err_printf_ex = silent_sink;
    if (!inst->wrn_printf_ex) inst->wrn_printf_ex = silent_sink;
    if (!inst->inf_printf_ex) inst->inf_printf_ex = silent_sink;
    if (!inst->prg_printf_ex) inst->prg_printf_ex = progress_goes_on;
    inst->user = user;

    // Checked this late because report_error needs an instance with its callbacks in place.
    if (!settings) {
        report_error(inst, "Invalid settings parameter");
        inst->free_ex(user, inst);
        return nullptr;
    }
    // A shallow copy: the caller's record may go away afterwards, but what its pointers refer to
    // must stay valid.
    std::memcpy(&inst->settings, settings, sizeof(mpgdmux_settings));

    if (inst->settings.split_source) {
        inst->splitter_buffer = create_read_buffer(inst, DEFAULT_BUFFER_CAPACITY);
        if (!inst->splitter_buffer) {
            report_error(inst, "Unable to create a splitter buffer");
            inst->free_ex(user, inst);
            return nullptr;
        }
    }
    return inst;
}

extern "C" MPGDMUX_API void mpegDemuxFree(mpgdmux_instance* inst) {
    if (!inst) return;
    // Whatever is still open is ended first, since that work needs the instance; the block itself
    // goes last.
    if (inst->streaming_mode)
        stream_mode_done(inst, 1);
    else
        mpegDemuxClose(inst);
    if (inst->settings.split_source && inst->splitter_buffer) {
        release_read_buffer(inst, inst->splitter_buffer);
        inst->splitter_buffer = nullptr;
    }
    inst->free_ex(inst->user, inst);
}

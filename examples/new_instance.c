/*
 * The smallest host: create an instance with our own allocator and error
 * sink, then free it. Every block the library uses comes from host_malloc.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpgdmux.h"

struct host {
    long live_blocks;
};

static void *host_malloc(void *user, uint32_t size) {
    struct host *h = (struct host *)user;
    void *block = malloc(size);
    if (block) h->live_blocks++;
    return block;
}

static void host_free(void *user, void *block) {
    struct host *h = (struct host *)user;
    h->live_blocks--;
    free(block);
}

static void host_error(void *user, const char *format, ...) {
    va_list args;
    (void)user;
    va_start(args, format);
    fputs("mpgdmux: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* The library asks for each resource by name; anything we return null for takes its default. */
static mpgdmux_resource lookup(void *user, const char *name) {
    (void)user;
    if (!strcmp(name, "malloc_ex")) return (mpgdmux_resource)host_malloc;
    if (!strcmp(name, "free_ex")) return (mpgdmux_resource)host_free;
    if (!strcmp(name, "err_printf_ex")) return (mpgdmux_resource)host_error;
    return NULL;
}

int main(void) {
    struct host h = {0};
    mpgdmux_settings settings;
    mpgdmux_instance *instance;

    memset(&settings, 0, sizeof settings); /* system file functions, default probe window */
    instance = mpegDemuxNew(lookup, &h, &settings);
    if (!instance) return 1;
    printf("mpgdmux %s: instance created, %ld block(s) in use\n", MPGDMUX_VERSION_STRING, h.live_blocks);
    mpegDemuxFree(instance);
    printf("after mpegDemuxFree: %ld block(s) in use\n", h.live_blocks);
    return h.live_blocks == 0 ? 0 : 1;
}

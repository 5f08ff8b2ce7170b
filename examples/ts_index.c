/*
 * ts_index FILE [--progress]
 *
 * Builds the random-access index of a transport stream with picture
 * classification, showing a progress line while it runs, then prints for
 * every stream its number of entries and its intra pictures (the places a
 * player can seek to).
 *
 *   $ ts_index samples/two_programs.ts
 *   indexed 109980 bytes, progress reached 100%
 *   program 0 stream 0 (pid 256): 25 entries, 3 intra pictures
 *     intra at 752 pts 38880000 (1.440000 s)
 *   ...
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mpgdmux.h"

struct host {
    int show_progress; /* zero when the progress line would only clutter a log */
    int last_percent;
};

static void print_error(void *user, const char *format, ...) {
    va_list args;
    (void)user;
    va_start(args, format);
    fputs("mpgdmux: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/*
 * Called by the build each time the whole-number percentage changes, with the
 * format "index %d percent complete". Answering non-zero stops the build; the
 * entries found so far stay readable.
 */
static int32_t progress(void *user, int32_t percent, const char *format, ...) {
    struct host *h = (struct host *)user;
    (void)format;
    h->last_percent = percent;
    if (h->show_progress) {
        fprintf(stderr, "\rindexing %3d%%", (int)percent);
        if (percent >= 100) fputc('\n', stderr);
    }
    return 0; /* go on */
}

static mpgdmux_resource lookup(void *user, const char *name) {
    (void)user;
    if (strcmp(name, "err_printf_ex") == 0) return (mpgdmux_resource)print_error;
    if (strcmp(name, "prg_printf_ex") == 0) return (mpgdmux_resource)progress;
    return NULL;
}

int main(int argc, char **argv) {
    struct host h;
    mpgdmux_settings settings;
    mpgdmux_instance *dmx;
    file_info_struct file;
    int32_t p, s, count, n, intra;
    int status = 1;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [--progress]\n", argv[0]);
        return 2;
    }
    h.show_progress = argc == 3 && strcmp(argv[2], "--progress") == 0;
    h.last_percent = 0;
    memset(&settings, 0, sizeof settings);
    dmx = mpegDemuxNew(lookup, &h, &settings); /* h is the user pointer of every callback */
    if (!dmx) return 1;
    if (mpegDemuxOpen(dmx, 0, argv[1]) != 0 || mpegDemuxGetFileInfo(dmx, &file) != 0) goto done;

    /* 1: also look into video payload for the picture type, temporal reference and flags. */
    if (mpegDemuxCreateIndex(dmx, 1) != 0) goto done;
    printf("indexed %lld bytes, progress reached %d%%\n", (long long)file.file_size, h.last_percent);

    for (p = 0; p < file.num_programs; p++) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(dmx, &program, p) != 0) goto done;
        for (s = 0; s < program.num_streams; s++) {
            stream_info_struct stream;
            if (mpegDemuxGetStreamInfo(dmx, &stream, p, s) != 0) goto done;
            count = mpegDemuxGetIndexCount(dmx, p, s); /* one entry per PES packet start */
            intra = 0;
            for (n = 0; n < count; n++) {
                index_entry entry;
                if (mpegDemuxGetIndexEntry(dmx, p, s, &entry, (uint32_t)n) != 0) goto done;
                if (entry.picture_flags & INDEX_FLAG_INTRA) intra++;
            }
            printf("program %d stream %d (pid %d): %d entries, %d intra pictures\n", (int)p, (int)s, (int)stream.pid,
                   (int)count, (int)intra);
            for (n = 0; n < count; n++) {
                index_entry entry;
                if (mpegDemuxGetIndexEntry(dmx, p, s, &entry, (uint32_t)n) != 0) goto done;
                if (!(entry.picture_flags & INDEX_FLAG_INTRA)) continue;
                /* Time stamps count a 27 MHz clock; -1 means the PES header had none. */
                printf("  intra at %lld pts %lld (%.6f s)\n", (long long)entry.packet_pos, (long long)entry.pts,
                       entry.pts < 0 ? -1.0 : (double)entry.pts / 27000000.0);
            }
        }
    }
    status = 0;

done:
    mpegDemuxFree(dmx); /* releases the index with the source */
    return status;
}

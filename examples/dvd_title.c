/*
 * dvd_title VTS_nn_0.IFO TITLE ANGLE [OUT]
 *
 * Opens one title of a DVD-Video title set by its IFO file. The numbered VOB
 * files of the set are read as one source, and only the cells of the chosen
 * title and angle are played, on one continuous time line. Prints the title
 * set's titles and angles and the streams the IFO lists; with OUT, also
 * writes the title's video (stream 0 of a DVD-Video catalogue) there.
 *
 *   $ dvd_title tests/data/dvd/VIDEO_TS/VTS_01_0.IFO 2 1 title2.m2v
 *   title 2 of 2, angle 1 of 1, 4 streams
 *   ...
 *   title2.m2v: 21947 bytes of video
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpgdmux.h"

struct file_output {
    bufstream bs; /* first, so the library's bufstream pointer is ours too */
    FILE *file;
    long long bytes;
};

static int32_t out_put_bytes(bufstream *bs, const uint8_t *data, int32_t count) {
    struct file_output *out = (struct file_output *)bs;
    if (count > 0 && fwrite(data, 1, (size_t)count, out->file) != (size_t)count) return 0;
    out->bytes += count;
    return count;
}

/*
 * Non-zero selects copy delivery. The value is also the most bytes one call
 * may copy of a program stream packet of unannounced length, so answer big.
 */
static int32_t out_query_delivery(bufstream *bs) {
    (void)bs;
    return INT32_MAX;
}

static int32_t out_aux_message(bufstream *bs, int32_t offset, int32_t id, void *record, int32_t size) {
    (void)bs, (void)offset, (void)id, (void)record, (void)size;
    return 0; /* the packet records are not needed here */
}

static void print_error(void *user, const char *format, ...) {
    va_list args;
    (void)user;
    va_start(args, format);
    fputs("mpgdmux: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static mpgdmux_resource lookup(void *user, const char *name) {
    (void)user;
    if (strcmp(name, "err_printf_ex") == 0) return (mpgdmux_resource)print_error;
    return NULL;
}

static const char *kind_name(int32_t kind) {
    switch (kind) {
        case STREAM_KIND_VIDEO: return "video";
        case STREAM_KIND_MPEG_AUDIO: return "mpeg audio";
        case STREAM_KIND_AC3: return "AC-3";
        case STREAM_KIND_DVD_LPCM: return "LPCM";
        case STREAM_KIND_DTS: return "DTS";
        case STREAM_KIND_SDDS: return "SDDS";
        case STREAM_KIND_SUBPICTURE: return "subpicture";
        default: return "other";
    }
}

/* Copies stream 0 of program 0 (the video of a DVD-Video title) to out. */
static int extract_video(mpgdmux_instance *dmx, struct file_output *out) {
    mpgdmux_parser_settings parser_settings;
    mpgdmux_stream_settings stream;
    int32_t parser, result, previous = 0;

    memset(&parser_settings, 0, sizeof parser_settings); /* 256 KiB window for title sets */
    parser = mpegDemuxNewParser(dmx, &parser_settings);
    if (parser == 0) return 1;
    stream.program_index = 0;
    stream.stream_index = 0;
    stream.output = &out->bs;
    if (mpegDemuxAddStream(dmx, parser, &stream) != 0) return 1;
    /* A new parser stands at the start of the title's first cell; the push skips from cell to cell. */
    for (;;) {
        result = mpegDemuxPush(dmx, parser);
        /* 1 and 2 are also one- and two-byte steps: twice in a row they are the flags. */
        if (result == 0 || (result == 2 && previous == 2)) break;
        if (result < 0 || (result == 1 && previous == 1)) return 1;
        previous = result;
    }
    mpegDemuxFreeParser(dmx, parser);
    return 0;
}

int main(int argc, char **argv) {
    mpgdmux_settings settings;
    mpgdmux_instance *dmx;
    file_info_struct file;
    program_info_struct program;
    struct file_output out;
    int32_t s, title;
    int status = 1;

    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s VTS_nn_0.IFO TITLE ANGLE [OUT]\n", argv[0]);
        return 2;
    }
    memset(&out, 0, sizeof out);
    out.bs.put_bytes = out_put_bytes;
    out.bs.query_delivery = out_query_delivery;
    out.bs.aux_message = out_aux_message;

    /* Title and angle are settings of the instance: they apply to every IFO it opens. */
    memset(&settings, 0, sizeof settings);
    settings.dvd_title = atoi(argv[2]); /* from 1 */
    settings.dvd_angle = atoi(argv[3]); /* from 1 */
    settings.dvd_menu = 0;              /* 1 would open the title set's menu instead */
    dmx = mpegDemuxNew(lookup, NULL, &settings);
    if (!dmx) return 1;

    /* A name ending in .IFO or .ifo opens the title set; its VOB files are found next to it. */
    if (mpegDemuxOpen(dmx, 0, argv[1]) != 0) goto done;
    if (mpegDemuxGetFileInfo(dmx, &file) != 0 || mpegDemuxGetProgramInfo(dmx, &program, 0) != 0) goto done;
    /* A title number above the set's count opens title 1. */
    title = settings.dvd_title > file.num_titles ? 1 : settings.dvd_title;
    printf("title %d of %d, angle %d of %d, %d streams\n", (int)title, (int)file.num_titles,
           (int)settings.dvd_angle, (int)file.num_angles, (int)program.num_streams);
    for (s = 0; s < program.num_streams; s++) {
        stream_info_struct stream;
        if (mpegDemuxGetStreamInfo(dmx, &stream, 0, s) != 0) goto done;
        /* Private stream 1 (0xbd) carries AC-3, LPCM, DTS and subpictures, told apart by substream_id. */
        printf("  stream %d: %s, stream_id 0x%02x, substream_id 0x%02x\n", (int)s, kind_name(stream.stream_kind),
               (unsigned)stream.stream_id, (unsigned)stream.substream_id);
    }

    if (argc == 5) {
        out.file = fopen(argv[4], "wb");
        if (!out.file) {
            perror(argv[4]);
            goto done;
        }
        if (extract_video(dmx, &out) != 0) goto done;
        printf("%s: %lld bytes of video\n", argv[4], out.bytes);
    }
    status = 0;

done:
    mpegDemuxFree(dmx);
    if (out.file && fclose(out.file) != 0) status = 1;
    return status;
}

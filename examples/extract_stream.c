/*
 * extract_stream FILE PROGRAM STREAM OUT
 *
 * Writes the payload of one catalogue stream to OUT with copy delivery: the
 * library calls our put_bytes with the bytes of each packet, then aux_message
 * with a packet_info record that says where they came from. The host drives
 * the work with mpegDemuxPush.
 *
 *   $ extract_stream samples/two_programs.ts 0 0 video.m2v
 *   video.m2v: 311 records, 54349 bytes, first pts 38880000
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpgdmux.h"

/* Our output object. The bufstream comes first so that the library's pointer is ours too. */
struct file_output {
    bufstream bs;
    FILE *file;
    long long records;
    long long bytes;
    long long first_pts;
    int write_failed;
};

static int32_t out_put_bytes(bufstream *bs, const uint8_t *data, int32_t count) {
    struct file_output *out = (struct file_output *)bs;
    if (count > 0 && fwrite(data, 1, (size_t)count, out->file) != (size_t)count) {
        out->write_failed = 1;
        return 0; /* anything but count fails the push */
    }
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

/* After each put_bytes: the record describing those bytes. */
static int32_t out_aux_message(bufstream *bs, int32_t offset, int32_t id, void *record, int32_t size) {
    struct file_output *out = (struct file_output *)bs;
    packet_info info;
    (void)offset;
    if (id != AUX_PACKET_INFO || size != (int32_t)sizeof info) return 0; /* not ours to judge */
    memcpy(&info, record, sizeof info);                                 /* the record is packed */
    out->records++;
    if (out->first_pts < 0 && info.pts >= 0) out->first_pts = info.pts; /* 27 MHz units */
    return 0;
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

int main(int argc, char **argv) {
    mpgdmux_settings settings;
    mpgdmux_parser_settings parser_settings;
    mpgdmux_stream_settings stream;
    struct file_output out;
    mpgdmux_instance *dmx;
    int32_t parser = 0, result, previous = 0;
    int status = 1;

    if (argc != 5) {
        fprintf(stderr, "usage: %s FILE PROGRAM STREAM OUT\n", argv[0]);
        return 2;
    }
    memset(&out, 0, sizeof out);
    out.bs.put_bytes = out_put_bytes;
    out.bs.query_delivery = out_query_delivery;
    out.bs.aux_message = out_aux_message;
    out.first_pts = -1;
    out.file = fopen(argv[4], "wb");
    if (!out.file) {
        perror(argv[4]);
        return 1;
    }

    memset(&settings, 0, sizeof settings);
    dmx = mpegDemuxNew(lookup, NULL, &settings);
    if (!dmx) goto done;
    if (mpegDemuxOpen(dmx, 0, argv[1]) != 0) goto done;

    /* A parser is one reader of the source; zero settings give the default 1 MiB window. */
    memset(&parser_settings, 0, sizeof parser_settings);
    parser = mpegDemuxNewParser(dmx, &parser_settings);
    if (parser == 0) goto done;

    stream.program_index = atoi(argv[2]);
    stream.stream_index = atoi(argv[3]);
    stream.output = &out.bs;
    if (mpegDemuxAddStream(dmx, parser, &stream) != 0) goto done; /* asks query_delivery once */
    /* A new parser stands at the start of the source: no seek before the first push. */

    /*
     * Each push runs one step: > 0 is the number of source bytes it advanced,
     * 0 means the source ended during the step, 2 that it had ended already,
     * -1 a failed step. 1 is also the answer of a parser that has failed
     * before and 2 of one that has ended, but steps of one or two bytes
     * return 1 and 2 too: twice in a row they are the flags.
     */
    for (;;) {
        result = mpegDemuxPush(dmx, parser);
        if (result == 0 || (result == 2 && previous == 2)) break;
        if (result < 0 || (result == 1 && previous == 1) || out.write_failed) goto done;
        previous = result;
    }
    status = 0;

done:
    if (dmx) mpegDemuxFree(dmx); /* frees the parser and closes the source */
    if (fclose(out.file) != 0) status = 1;
    if (status == 0)
        printf("%s: %lld records, %lld bytes, first pts %lld\n", argv[4], out.records, out.bytes, out.first_pts);
    return status;
}

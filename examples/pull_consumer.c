/*
 * pull_consumer FILE PROGRAM STREAM OUT
 *
 * The same job as extract_stream, with pull delivery: nothing is copied by
 * the library. Our output's query_delivery answers 0, so mpegDemuxAddStream
 * puts the library's own function into the output's aux_message slot. The
 * consumer (a decoder thread's loop, say) then asks that slot for one record
 * at a time; each record points into the parser's read window and stays valid
 * until the next pull.
 *
 *   $ pull_consumer samples/two_programs.ts 0 1 audio.mpa
 *   audio.mpa: 90 records, 16128 bytes, pts 38609400 .. 61289400
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpgdmux.h"

/* Zero selects pull delivery. */
static int32_t pull_query_delivery(bufstream *bs) {
    (void)bs;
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

/*
 * The consumer loop. It needs nothing but the bufstream: the library stored
 * the parser in the owner slot, so each pull runs the parser until it has
 * the next record.
 */
static int consume(bufstream *out, FILE *file, const char *name) {
    long long records = 0, bytes = 0, first_pts = -1, last_pts = -1;
    packet_info record;
    for (;;) {
        if (out->aux_message(out, 0, AUX_PACKET_INFO, &record, (int32_t)sizeof record) != 0) {
            fprintf(stderr, "%s: the parser failed after %lld records\n", name, records);
            return 1;
        }
        if (record.end_of_stream) break; /* and every later pull answers the same */
        if (record.size > 0 && fwrite(record.data, 1, (size_t)record.size, file) != (size_t)record.size) {
            perror(name);
            return 1;
        }
        records++;
        bytes += record.size;
        if (record.pts >= 0) { /* only the first record of a packet has a time stamp */
            if (first_pts < 0) first_pts = record.pts;
            last_pts = record.pts;
        }
    }
    printf("%s: %lld records, %lld bytes, pts %lld .. %lld\n", name, records, bytes, first_pts, last_pts);
    return 0;
}

int main(int argc, char **argv) {
    mpgdmux_settings settings;
    mpgdmux_parser_settings parser_settings;
    mpgdmux_stream_settings stream;
    bufstream out;
    mpgdmux_instance *dmx;
    FILE *file;
    int32_t parser;
    int status = 1;

    if (argc != 5) {
        fprintf(stderr, "usage: %s FILE PROGRAM STREAM OUT\n", argv[0]);
        return 2;
    }
    file = fopen(argv[4], "wb");
    if (!file) {
        perror(argv[4]);
        return 1;
    }
    /* A pull-mode output needs only query_delivery; the library fills aux_message and owner. */
    memset(&out, 0, sizeof out);
    out.query_delivery = pull_query_delivery;

    memset(&settings, 0, sizeof settings);
    dmx = mpegDemuxNew(lookup, NULL, &settings);
    if (!dmx) goto done;
    if (mpegDemuxOpen(dmx, 0, argv[1]) != 0) goto done;
    memset(&parser_settings, 0, sizeof parser_settings);
    parser = mpegDemuxNewParser(dmx, &parser_settings);
    if (parser == 0) goto done;

    /* One pull-mode output per parser: each pull returns the parser's next record, whatever its stream. */
    stream.program_index = atoi(argv[2]);
    stream.stream_index = atoi(argv[3]);
    stream.output = &out;
    if (mpegDemuxAddStream(dmx, parser, &stream) != 0) goto done;
    /* A new parser stands at the start of the source: the first pull reads from there. */

    /* No mpegDemuxPush here: the consumer's pulls drive the parser. */
    status = consume(&out, file, argv[4]);

done:
    /* Free the instance (and so the parser) only after the last pull. */
    if (dmx) mpegDemuxFree(dmx);
    if (fclose(file) != 0) status = 1;
    return status;
}

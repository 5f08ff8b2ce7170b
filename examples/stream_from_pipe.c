/*
 * stream_from_pipe (--pid N | --stream-id N [--substream-id N]) OUT < source
 *
 * Stream mode: no file and no probe. Bytes arrive on standard input (a pipe,
 * a socket, a capture card) in chunks of whatever size; we append each chunk
 * to our input bufstream and tell the library how many bytes we added. It
 * detects the container from the first bytes, demultiplexes what it can,
 * delivers to our output, and consumes exactly the bytes it used; a packet
 * cut by the end of a chunk stays in the input until the next chunk.
 *
 *   $ cat samples/two_programs.ts | stream_from_pipe --pid 0x100 video.m2v
 *   video.m2v: 54349 bytes from 109980 bytes fed in 53 chunks
 *
 * Transport streams select by PID, program streams by stream_id (and
 * substream_id for private stream 1, 0xbd, whose substream byte stays in
 * the payload in stream mode).
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpgdmux.h"

/* ---- the input: a byte queue the library peeks into -------------------- */

struct queue_input {
    bufstream bs; /* first: the library's bufstream pointer is the queue */
    uint8_t *data;
    size_t start, end, capacity; /* held bytes are data[start, end) */
};

static int32_t in_avail_bytes(bufstream *bs) {
    struct queue_input *in = (struct queue_input *)bs;
    return (int32_t)(in->end - in->start);
}

/* The n bytes must stay where they are until consumed: the library reads them in place. */
static uint8_t *in_peek_bytes(bufstream *bs, int32_t n) {
    struct queue_input *in = (struct queue_input *)bs;
    if (n < 0 || (size_t)n > in->end - in->start) return NULL;
    return in->data + in->start;
}

static int32_t in_consume_bytes(bufstream *bs, int32_t n) {
    struct queue_input *in = (struct queue_input *)bs;
    size_t held = in->end - in->start;
    in->start += (n < 0) ? 0 : ((size_t)n > held ? held : (size_t)n);
    return 0;
}

/*
 * Makes room for n more bytes at the end. Called only between library calls,
 * so moving the held bytes to the front cannot pull them from under a peek.
 */
static uint8_t *queue_reserve(struct queue_input *in, size_t n) {
    size_t held = in->end - in->start;
    if (in->start > 0) {
        memmove(in->data, in->data + in->start, held);
        in->start = 0;
        in->end = held;
    }
    if (held + n > in->capacity) {
        size_t capacity = (held + n) * 2;
        uint8_t *bigger = (uint8_t *)realloc(in->data, capacity);
        if (!bigger) return NULL;
        in->data = bigger;
        in->capacity = capacity;
    }
    return in->data + in->end;
}

/* ---- the output: copy delivery into a file ------------------------------ */

struct file_output {
    bufstream bs;
    FILE *file;
    long long bytes;
};

static int32_t out_put_bytes(bufstream *bs, const uint8_t *data, int32_t count) {
    struct file_output *out = (struct file_output *)bs;
    if (count > 0 && fwrite(data, 1, (size_t)count, out->file) != (size_t)count) return 0;
    out->bytes += count;
    return count;
}

/* Stream mode delivers by copy; the value also bounds one copy of an unbounded packet. */
static int32_t out_query_delivery(bufstream *bs) {
    (void)bs;
    return INT32_MAX;
}

static int32_t out_aux_message(bufstream *bs, int32_t offset, int32_t id, void *record, int32_t size) {
    (void)bs, (void)offset, (void)id, (void)record, (void)size;
    return 0; /* positions in these records count the bytes fed so far */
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

static int usage(const char *program) {
    fprintf(stderr, "usage: %s (--pid N | --stream-id N [--substream-id N]) OUT < source\n", program);
    return 2;
}

int main(int argc, char **argv) {
    mpgdmux_settings settings;
    mpgdmux_sm_init_settings init;
    mpgdmux_sm_stream_settings wanted;
    struct queue_input in;
    struct file_output out;
    packet_info added;
    mpgdmux_instance *dmx;
    const char *out_name = NULL;
    long long fed = 0, chunks = 0;
    unsigned chunk_seed = 12345;
    int i, status = 1;

    memset(&wanted, 0, sizeof wanted);
    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--pid") == 0 && i + 1 < argc)
            wanted.pid = (int32_t)strtol(argv[++i], NULL, 0);
        else if (strcmp(argv[i], "--stream-id") == 0 && i + 1 < argc)
            wanted.stream_id = (int32_t)strtol(argv[++i], NULL, 0);
        else if (strcmp(argv[i], "--substream-id") == 0 && i + 1 < argc)
            wanted.substream_id = (int32_t)strtol(argv[++i], NULL, 0);
        else if (argv[i][0] != '-' && !out_name)
            out_name = argv[i];
        else
            return usage(argv[0]);
    }
    if (!out_name || (wanted.pid == 0 && wanted.stream_id == 0)) return usage(argv[0]);

    memset(&out, 0, sizeof out);
    out.bs.put_bytes = out_put_bytes;
    out.bs.query_delivery = out_query_delivery;
    out.bs.aux_message = out_aux_message;
    out.file = fopen(out_name, "wb");
    if (!out.file) {
        perror(out_name);
        return 1;
    }
    memset(&in, 0, sizeof in);
    in.bs.avail_bytes = in_avail_bytes;
    in.bs.peek_bytes = in_peek_bytes;
    in.bs.consume_bytes = in_consume_bytes;

    memset(&settings, 0, sizeof settings);
    dmx = mpegDemuxNew(lookup, NULL, &settings);
    if (!dmx) goto done;

    memset(&init, 0, sizeof init);
    init.system_stream_type = -1; /* detect from the first 8 bytes; or SYSTEM_STREAM_TS and so on */
    init.input = &in.bs;          /* the library now owns slots 5 (aux_message) and 9 of it */
    if (mpegDemuxStreamModeInit(dmx, &init) != 0) {
        fprintf(stderr, "%s: stream mode could not start\n", argv[0]);
        goto done;
    }
    wanted.output = &out.bs;
    if (mpegDemuxStreamModeAddStream(dmx, &wanted) != 0) {
        fprintf(stderr, "%s: the stream could not be selected\n", argv[0]);
        goto done;
    }

    memset(&added, 0, sizeof added);
    for (;;) {
        /* Chunk sizes from 1 to 4096 bytes, as a network would cut them. */
        size_t want, got;
        uint8_t *space;
        chunk_seed = chunk_seed * 1103515245u + 12345u;
        want = 1 + (chunk_seed >> 16) % 4096;
        space = queue_reserve(&in, want);
        if (!space) {
            fprintf(stderr, "out of memory\n");
            goto done;
        }
        got = fread(space, 1, want, stdin);
        if (got == 0) break;
        in.end += got;
        fed += (long long)got;
        chunks++;
        /* Announce the new bytes; the library demultiplexes inside this call. */
        added.size = (int32_t)got;
        if (in.bs.aux_message(&in.bs, 0, AUX_PACKET_INFO, &added, (int32_t)sizeof added) != 0) {
            fprintf(stderr, "%s: stream mode failed after %lld bytes (not a stream it knows?)\n", argv[0], fed);
            goto done;
        }
    }
    if (ferror(stdin)) {
        perror("stdin");
        goto done;
    }
    /* End of input: deliver what is still held (0 = drain, 1 = discard). */
    mpegDemuxStreamModeDone(dmx, 0);
    status = 0;
    printf("%s: %lld bytes from %lld bytes fed in %lld chunks\n", out_name, out.bytes, fed, chunks);

done:
    if (dmx) mpegDemuxFree(dmx); /* ends stream mode without draining if still on */
    if (fclose(out.file) != 0) status = 1;
    free(in.data);
    return status;
}

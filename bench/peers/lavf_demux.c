/*
 * The libavformat peer: the least a host of libavformat writes to get every
 * packet of every stream out of a file, copying each payload into the same
 * kind of sink the library's outputs use.
 *
 *   bench_lavf_demux [--parse] FILE
 *
 * Without --parse the demuxer's frame parsers are off (fflags +noparse+nofillin),
 * so packets are whole PES payloads, as this library delivers them; with --parse
 * libavformat splits them into frames as it does by default.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <libavformat/avformat.h>

#include "../copy_sink.h"

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    int parse = 0;
    const char* name = NULL;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--parse")) parse = 1;
        else name = argv[i];
    }
    if (!name) {
        fprintf(stderr, "usage: %s [--parse] FILE\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    double start = now();
    AVFormatContext* ctx = NULL;
    AVDictionary* options = NULL;
    if (!parse) av_dict_set(&options, "fflags", "+noparse+nofillin", 0);
    int rc = avformat_open_input(&ctx, name, NULL, &options);
    av_dict_free(&options);
    if (rc < 0) {
        fprintf(stderr, "%s: cannot open (%d)\n", name, rc);
        return 1;
    }
    static copy_sink sink;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->size > 0) copy_sink_put(&sink, packet->data, (size_t)packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    double seconds = now() - start;
    printf("lavf%s: %llu payload bytes in %llu packets, %.4f s (check %u)\n", parse ? " --parse" : "",
           (unsigned long long)sink.bytes, (unsigned long long)sink.calls, seconds, sink.check);
    return 0;
}

/*
 * list_catalogue FILE
 *
 * Opens a source and prints what it carries: the container, then every
 * program with its streams. This is the first thing most hosts do, before
 * choosing which streams to demultiplex.
 *
 *   $ list_catalogue samples/two_programs.ts
 *   container 3 (transport stream, 188-byte packets), 109980 bytes, 2 programs
 *   program 0: program_number 1, pmt_pid 4096, pcr_pid 256, 2 streams
 *     stream 0: kind video, stream_type 0x02, pid 256, stream_id 0xe0, substream_id 0x00
 *   ...
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mpgdmux.h"

/* Library messages go to stderr; they say what failed ("Unable to open file ..."). */
static void print_error(void *user, const char *format, ...) {
    va_list args;
    (void)user;
    va_start(args, format);
    fputs("mpgdmux: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* Only the error sink is ours; memory comes from the system heap (the default). */
static mpgdmux_resource lookup(void *user, const char *name) {
    (void)user;
    if (strcmp(name, "err_printf_ex") == 0) return (mpgdmux_resource)print_error;
    return NULL;
}

static const char *container_name(int32_t type) {
    switch (type) {
        case SYSTEM_STREAM_ES: return "elementary stream";
        case SYSTEM_STREAM_MPEG1: return "MPEG-1 system stream";
        case SYSTEM_STREAM_PS: return "program stream";
        case SYSTEM_STREAM_TS: return "transport stream";
        case SYSTEM_STREAM_PVA: return "PVA stream";
        default: return "unknown";
    }
}

static const char *kind_name(int32_t kind) {
    static const char *const names[] = {"other", "video", "mpeg-audio", "ac3", "dvd-lpcm", "aes3",
                                        "dts", "sdds", "subpicture", "hdmv-lpcm", "dvd-pci", "dvd-dsi"};
    if (kind < 0 || kind >= (int32_t)(sizeof names / sizeof names[0])) return "unknown";
    return names[kind];
}

int main(int argc, char **argv) {
    mpgdmux_settings settings;
    mpgdmux_instance *dmx;
    file_info_struct file;
    int32_t p, s;
    int status = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    memset(&settings, 0, sizeof settings); /* system file functions, default probe window */
    dmx = mpegDemuxNew(lookup, NULL, &settings);
    if (!dmx) return 1;

    /* The open probes the source and builds the catalogue. */
    if (mpegDemuxOpen(dmx, 0, argv[1]) != 0 || mpegDemuxGetFileInfo(dmx, &file) != 0) goto done;

    printf("container %d (%s", (int)file.system_stream_type, container_name(file.system_stream_type));
    if (file.system_stream_type == SYSTEM_STREAM_TS) printf(", %d-byte packets", (int)file.ts_packet_size);
    printf("), %lld bytes, %d programs\n", (long long)file.file_size, (int)file.num_programs);
    if (file.num_titles > 0) printf("DVD-Video: %d titles, %d angles\n", (int)file.num_titles, (int)file.num_angles);

    for (p = 0; p < file.num_programs; p++) {
        program_info_struct program;
        if (mpegDemuxGetProgramInfo(dmx, &program, p) != 0) goto done;
        printf("program %d: program_number %d, pmt_pid %d, pcr_pid %d, %d streams\n", (int)p,
               (int)program.program_number, (int)program.pmt_pid, (int)program.pcr_pid, (int)program.num_streams);
        for (s = 0; s < program.num_streams; s++) {
            stream_info_struct stream;
            if (mpegDemuxGetStreamInfo(dmx, &stream, p, s) != 0) goto done;
            /* Transport streams route by pid, program streams by stream_id (and substream_id for 0xbd). */
            printf("  stream %d: kind %s, stream_type 0x%02x, pid %d, stream_id 0x%02x, substream_id 0x%02x\n",
                   (int)s, kind_name(stream.stream_kind), (unsigned)stream.stream_type, (int)stream.pid,
                   (unsigned)stream.stream_id, (unsigned)stream.substream_id);
        }
    }
    status = 0;

done:
    mpegDemuxFree(dmx); /* closes the source too */
    return status;
}

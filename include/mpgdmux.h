/*
 * mpgdmux: MPEG demultiplexer library.
 *
 * The one public header. It declares the 25 exported functions, the records
 * that cross the library boundary, the bufstream slot table and the
 * enumerations. Every record is packed and little-endian; with 32-bit pointers
 * the offsets are those listed in docs/abi.md, with 64-bit pointers the same
 * fields keep their order and widths and pointers take 8 bytes.
 *
 * C99 and C++ clean.
 */
#ifndef MPGDMUX_H
#define MPGDMUX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MPGDMUX_VERSION_MAJOR 1
#define MPGDMUX_VERSION_MINOR 0
#define MPGDMUX_VERSION_PATCH 0
#define MPGDMUX_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#define MPGDMUX_API
#elif defined(__GNUC__)
#define MPGDMUX_API __attribute__((visibility("default")))
#else
#define MPGDMUX_API
#endif

/* ------------------------------------------------------------------------ */
/* Enumerations                                                              */
/* ------------------------------------------------------------------------ */

/* file_info_struct.system_stream_type */
#define SYSTEM_STREAM_ES 0
#define SYSTEM_STREAM_MPEG1 1
#define SYSTEM_STREAM_PS 2
#define SYSTEM_STREAM_TS 3
#define SYSTEM_STREAM_PVA 4

/* stream_info_struct.stream_kind */
#define STREAM_KIND_OTHER 0
#define STREAM_KIND_VIDEO 1
#define STREAM_KIND_MPEG_AUDIO 2
#define STREAM_KIND_AC3 3
#define STREAM_KIND_DVD_LPCM 4
#define STREAM_KIND_AES3 5
#define STREAM_KIND_DTS 6
#define STREAM_KIND_SDDS 7
#define STREAM_KIND_SUBPICTURE 8
#define STREAM_KIND_HDMV_LPCM 9
#define STREAM_KIND_DVD_PCI 10
#define STREAM_KIND_DVD_DSI 11

/* stream_info_struct.stream_flags */
#define STREAM_FLAG_NOT_IN_TITLE 0x1u

/* file_info_struct.es_flags */
#define ES_FLAG_PREFIXED_AC3 0x1u

/* packet_info.flags */
#define PACKET_HEADER_BYTES 0x1u
#define PACKET_LPCM_HEADER 0x2u
#define PACKET_AFTER_GAP 0x4u /* the first record of its PID after a continuity gap */
/* Set only for parsers created with PARSER_PES_STARTS: */
#define PACKET_PES_START 0x8u  /* the record holds the first payload bytes of a PES packet */
#define PACKET_DTS 0x10u       /* ... whose header has a DTS: pts_minus_dts says how far before the PTS */

/* mpgdmux_parser_settings.flags */
#define PARSER_PES_STARTS 0x1u /* mark each PES packet's first record, with its header's DTS */

/* index_entry.picture_flags */
#define INDEX_FLAG_SEQUENCE 0x1u
#define INDEX_FLAG_GOP 0x2u
#define INDEX_FLAG_INTRA 0x4u

/* aux_message identifier of a packet_info record */
#define AUX_PACKET_INFO 0xd1000

/* ------------------------------------------------------------------------ */
/* Host resources                                                            */
/* ------------------------------------------------------------------------ */

/* A resource as returned by the lookup; cast to the typed pointer below. */
typedef void (*mpgdmux_resource)(void);

/* Returns the host function for the named resource, or null. */
typedef mpgdmux_resource (*mpgdmux_resource_lookup)(void *user, const char *name);

typedef void *(*mpgdmux_malloc_ex)(void *user, uint32_t size);                           /* "malloc_ex" */
typedef void (*mpgdmux_free_ex)(void *user, void *block);                                /* "free_ex" */
typedef void (*mpgdmux_printf_ex)(void *user, const char *format, ...);                  /* "err_printf_ex", "wrn_printf_ex", "inf_printf_ex" */
typedef int32_t (*mpgdmux_progress_ex)(void *user, int32_t progress, const char *format, ...); /* "prg_printf_ex" */

/* Split source functions. */
typedef int32_t (*mpgdmux_split_seek)(void *split_context, int64_t position);
typedef int32_t (*mpgdmux_split_read)(void *split_context, void *buffer, int32_t count);

/* Host file functions. Handle 0 means "no file"; -1 is a failed open. */
typedef int32_t (*mpgdmux_host_open)(void *host_io_context, const char *name);
typedef int32_t (*mpgdmux_host_open_w)(void *host_io_context, const uint16_t *name);
typedef int32_t (*mpgdmux_host_seek)(void *host_io_context, int32_t handle, int64_t position);
typedef int32_t (*mpgdmux_host_read)(void *host_io_context, int32_t handle, void *buffer, int32_t count);
typedef int32_t (*mpgdmux_host_close)(void *host_io_context, int32_t handle);

/* DVD navigation data callbacks (presentation control 979 bytes, search information 1017 bytes). */
typedef int32_t (*mpgdmux_nav_callback)(void *user_data, const uint8_t *bytes, int32_t count);

#pragma pack(push, 1)

/* ------------------------------------------------------------------------ */
/* Boundary records                                                          */
/* ------------------------------------------------------------------------ */

/* Settings copied into the instance by mpegDemuxNew (140 bytes with 32-bit pointers). */
typedef struct mpgdmux_settings {
    int32_t dvd_menu;
    int32_t dvd_title;
    int32_t dvd_menu_language;
    int32_t dvd_angle;
    int32_t probe_size_mib;
    int32_t stream_search_mode;
    int32_t split_source;
    mpgdmux_split_seek split_seek;
    mpgdmux_split_read split_read;
    void *split_context;
    int32_t host_file_io;
    mpgdmux_host_open host_open;
    mpgdmux_host_open_w host_open_w;
    mpgdmux_host_seek host_seek;
    mpgdmux_host_read host_read;
    mpgdmux_host_close host_close;
    void *host_io_context;
    int64_t source_size;
    uint8_t reserved[64];
} mpgdmux_settings;

/* Settings copied into a parser by mpegDemuxNewParser (80 bytes with 32-bit pointers). */
typedef struct mpgdmux_parser_settings {
    int32_t buffer_size;
    mpgdmux_nav_callback pci_callback;
    mpgdmux_nav_callback dsi_callback;
    void *user_data;
    uint32_t flags; /* PARSER_PES_STARTS, or 0 */
    uint8_t reserved[60];
} mpgdmux_parser_settings;

struct bufstream;

/* Selects or removes one catalogue stream on a parser (12 bytes with 32-bit pointers). */
typedef struct mpgdmux_stream_settings {
    int32_t program_index;
    int32_t stream_index;
    struct bufstream *output;
} mpgdmux_stream_settings;

/* bufstream slots. Every slot takes the bufstream first. */
typedef int32_t (*bufstream_avail_bytes)(struct bufstream *bs);
typedef uint8_t *(*bufstream_peek_bytes)(struct bufstream *bs, int32_t count);
typedef int32_t (*bufstream_consume_bytes)(struct bufstream *bs, int32_t count);
typedef int32_t (*bufstream_put_bytes)(struct bufstream *bs, const uint8_t *data, int32_t count);
typedef int32_t (*bufstream_query_delivery)(struct bufstream *bs);
typedef int32_t (*bufstream_aux_message)(struct bufstream *bs, int32_t offset, int32_t id, void *record, int32_t size);

/*
 * A host-owned record of function slots (40 bytes with 32-bit pointers).
 * Slots 6 to 8 belong to the host and are never touched by the library.
 * The library writes aux_message and owner of pull-delivery outputs and of
 * the stream-mode input.
 */
typedef struct bufstream {
    bufstream_avail_bytes avail_bytes;       /* slot 0 */
    bufstream_peek_bytes peek_bytes;         /* slot 1 */
    bufstream_consume_bytes consume_bytes;   /* slot 2 */
    bufstream_put_bytes put_bytes;           /* slot 3 */
    bufstream_query_delivery query_delivery; /* slot 4 */
    bufstream_aux_message aux_message;       /* slot 5 */
    void *host_slot_6;                       /* slot 6, host's */
    void *host_slot_7;                       /* slot 7, host's */
    void *host_slot_8;                       /* slot 8, host's */
    void *owner;                             /* slot 9, written by the library */
} bufstream;

/* One delivery (78 bytes with 32-bit pointers), sent with AUX_PACKET_INFO. */
typedef struct packet_info {
    const uint8_t *data;
    int32_t size;
    uint32_t flags;
    int64_t packet_position;
    int64_t payload_position;
    int64_t pts;
    uint8_t header[32];
    uint8_t header_size;
    uint8_t end_of_stream;
    int32_t audio_payload_size;
    int32_t pts_minus_dts; /* with PACKET_DTS: the PTS less the DTS, 27 MHz; otherwise 0 */
} packet_info;

/* The file record (108 bytes). */
typedef struct file_info_struct {
    int32_t num_programs;
    int32_t system_stream_type;
    int32_t num_titles;
    int32_t num_angles;
    int64_t file_size;
    uint8_t reserved1[20];
    int32_t ts_packet_size;
    uint32_t es_flags;
    uint8_t reserved2[56];
} file_info_struct;

/* One program (90 bytes with 32-bit pointers). */
typedef struct program_info_struct {
    int32_t program_number;
    int32_t pmt_pid;
    int32_t pcr_pid;
    int32_t num_streams;
    uint8_t section_syntax_indicator;
    uint8_t private_indicator;
    int32_t descriptor_length;
    uint8_t *descriptors;
    uint8_t reserved[64];
} program_info_struct;

/* One elementary stream (86 bytes with 32-bit pointers). */
typedef struct stream_info_struct {
    int32_t stream_type;
    int32_t stream_kind;
    int32_t pid;
    uint8_t stream_id;
    uint8_t substream_id;
    int32_t descriptor_length;
    uint8_t *descriptors;
    uint8_t pes_scrambling_control;
    uint8_t ts_scrambling_control;
    uint8_t stream_flags;
    char language[4]; /* DVD-Video: the IFO's ISO 639-1 code ("en"), NUL-padded; zeros elsewhere */
    uint8_t reserved[57];
} stream_info_struct;

/* Stream mode start (76 bytes with 32-bit pointers). */
typedef struct mpgdmux_sm_init_settings {
    int32_t system_stream_type;
    struct bufstream *input;
    uint8_t reserved[68];
} mpgdmux_sm_init_settings;

/* Stream mode output (16 bytes with 32-bit pointers). */
typedef struct mpgdmux_sm_stream_settings {
    int32_t pid;
    int32_t stream_id;
    int32_t substream_id;
    struct bufstream *output;
} mpgdmux_sm_stream_settings;

/* One transport stream index entry (28 bytes). */
typedef struct index_entry {
    int64_t packet_pos;
    int64_t pts;
    int64_t dts;
    uint8_t picture_type;
    uint16_t temporal_reference;
    uint8_t picture_flags;
} index_entry;

#pragma pack(pop)

/* The library's state object; opaque to the host. */
typedef struct mpgdmux_instance mpgdmux_instance;

/* ------------------------------------------------------------------------ */
/* Exports                                                                   */
/* ------------------------------------------------------------------------ */

/* Instance */
MPGDMUX_API mpgdmux_instance *mpegDemuxNew(mpgdmux_resource_lookup lookup, void *user, const mpgdmux_settings *settings);
MPGDMUX_API void mpegDemuxFree(mpgdmux_instance *instance);

/* File mode */
MPGDMUX_API int32_t mpegDemuxOpen(mpgdmux_instance *instance, int32_t reserved, const char *name);
MPGDMUX_API int32_t mpegDemuxOpenW(mpgdmux_instance *instance, int32_t reserved, const uint16_t *name);
MPGDMUX_API void mpegDemuxClose(mpgdmux_instance *instance);
MPGDMUX_API int32_t mpegDemuxGetFileInfo(mpgdmux_instance *instance, file_info_struct *info);
MPGDMUX_API int32_t mpegDemuxGetProgramInfo(mpgdmux_instance *instance, program_info_struct *info, int32_t program);
MPGDMUX_API int32_t mpegDemuxGetStreamInfo(mpgdmux_instance *instance, stream_info_struct *info, int32_t program,
                                           int32_t stream);

/* Parsers */
MPGDMUX_API int32_t mpegDemuxNewParser(mpgdmux_instance *instance, const mpgdmux_parser_settings *settings);
MPGDMUX_API void mpegDemuxFreeParser(mpgdmux_instance *instance, int32_t parser);
MPGDMUX_API int32_t mpegDemuxAddStream(mpgdmux_instance *instance, int32_t parser, const mpgdmux_stream_settings *settings);
MPGDMUX_API int32_t mpegDemuxRemoveStream(mpgdmux_instance *instance, int32_t parser,
                                          const mpgdmux_stream_settings *settings);
MPGDMUX_API int32_t mpegDemuxSeek(mpgdmux_instance *instance, int32_t parser, int64_t position);
MPGDMUX_API int32_t mpegDemuxPush(mpgdmux_instance *instance, int32_t parser);
MPGDMUX_API int32_t mpegDemuxSleepParser(mpgdmux_instance *instance, int32_t parser);
MPGDMUX_API int32_t mpegDemuxWakeParser(mpgdmux_instance *instance, int32_t parser);
MPGDMUX_API int32_t mpegDemuxUpdateFilesize(mpgdmux_instance *instance, int32_t parser, int64_t size);
MPGDMUX_API int32_t mpegDemuxSetFirstSplitRead(mpgdmux_instance *instance, int32_t parser, void *split_context);

/* Stream mode */
MPGDMUX_API int32_t mpegDemuxStreamModeInit(mpgdmux_instance *instance, const mpgdmux_sm_init_settings *settings);
MPGDMUX_API int32_t mpegDemuxStreamModeAddStream(mpgdmux_instance *instance, const mpgdmux_sm_stream_settings *settings);
MPGDMUX_API int32_t mpegDemuxStreamModeDone(mpgdmux_instance *instance, int32_t discard);

/* Transport stream index */
MPGDMUX_API int32_t mpegDemuxCreateIndex(mpgdmux_instance *instance, int32_t parse_video);
MPGDMUX_API int32_t mpegDemuxGetIndexCount(mpgdmux_instance *instance, int32_t program, int32_t stream);
MPGDMUX_API int32_t mpegDemuxGetIndexEntry(mpgdmux_instance *instance, int32_t program, int32_t stream,
                                           index_entry *entry, uint32_t entry_number);
MPGDMUX_API int32_t mpegDemuxFreeIndex(mpgdmux_instance *instance);

#ifdef __cplusplus
}
#endif

#endif /* MPGDMUX_H */
